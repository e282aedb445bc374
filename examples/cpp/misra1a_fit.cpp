// A bounded data fit with resmin: the NIST StRD problem Misra1a (public-domain data),
// y = b1 * (1 - exp(-b2 * t)), fitted within 0 <= b <= [1000 1] from b = [500 1e-4].
// Certified: b = [238.94212918 5.5015643181e-4], residual sum of squares 0.12455138894.
#include <cstdio>
#include <iostream>
#include <resmin/resmin.hpp>

int main() {
  // Columns y and t of the NIST table.
  const Eigen::VectorXd y{{10.07,
                           14.73,
                           17.94,
                           23.93,
                           29.61,
                           35.18,
                           40.02,
                           44.82,
                           50.76,
                           55.05,
                           61.01,
                           66.40,
                           75.47,
                           81.78}};
  const Eigen::VectorXd t{{77.6,
                           114.9,
                           141.1,
                           190.8,
                           239.9,
                           289.0,
                           332.8,
                           378.4,
                           434.8,
                           477.3,
                           536.8,
                           593.1,
                           689.1,
                           760.0}};

  // The residual y - model(b, t), one entry per observation.
  const auto residual = [&](const Eigen::VectorXd& b) -> Eigen::VectorXd {
    return y.array() - b(0) * (1 - (-b(1) * t.array()).exp());
  };

  try {
    const resmin::Result r =
        resmin::solve(residual,
                      Eigen::VectorXd{{500, 1e-4}},
                      Eigen::VectorXd{{0, 0}},
                      Eigen::VectorXd{{1000, 1}},
                      {{"display", "off"}, {"TolFun", 1e-10}, {"TolX", 1e-10}});
    std::printf("b = %.9g %.9g\n", r.x(0), r.x(1));
    std::printf("resnorm = %.9g\n", *r.resnorm);
    std::printf("exitflag = %d (%s, %g iterations)\n",
                r.exitflag,
                r.output.algorithm.c_str(),
                r.output.iterations.value_or(0));
    return r.exitflag > 0 ? 0 : 1;
  } catch (const resmin::Error& e) {
    std::cerr << "misra1a_fit: " << e.what() << '\n';
    return 1;
  }
}
