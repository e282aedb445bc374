// The figures of a data fit: the data, the fitted response and the residuals as lines of the
// session's figures, the parameters with their errors in the legend.
#include "fit_figures.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "host/graphics.hpp"
#include "host/render.hpp"
#include "statistics_summary.hpp"
#include "support/nist.hpp"
#include "support/problems.hpp"

namespace {

using host::Array;
using host::graphics::Handle;

cli::Problem nist_problem(const std::string& name, const std::string& fun, const char* x0) {
  cli::Problem p;
  p.fun = fun;
  p.x0 = x0;
  p.data_file = support::nist_dir() + "/" + name + ".txt";
  p.options = {"display=off", "TolFun=1e-10", "TolX=1e-10"};
  p.jacobian = "auto";
  return p;
}

// The lines of a figure's data axes, oldest first, and its legend's texts.
struct Drawn {
  std::vector<Handle> lines;
  std::vector<std::string> legend;
};

Drawn drawn(const host::graphics::Root& root, const std::string& name) {
  Drawn d;
  for (Handle figure : root.figures()) {
    if (root.get(figure, "Name").text() != name) continue;
    for (Handle child : host::graphics::handles(root.data_children(figure))) {
      for (Handle line : root.object(child).children) d.lines.insert(d.lines.begin(), line);
    }
    for (Handle child : root.object(figure).children) {
      if (root.get(child, "Tag").text() != "legend") continue;
      for (Handle h : root.object(child).children) {
        if (root.type(h) == host::graphics::Type::kText) {
          d.legend.insert(d.legend.begin(), root.get(h, "String").text());
        }
      }
    }
  }
  return d;
}

// Each figure a test draws is kept as a PNG where CTest keeps its record of the run (the
// build's Testing/figures/<test>/), for a reviewer to look at; the test's output names the
// files.
void keep_figures(host::Session& session) {
  const std::string folder = RESMIN_FIGURE_ARTIFACTS;
  const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  const std::filesystem::path dir = std::filesystem::path(folder) / test;
  std::filesystem::remove_all(dir);
  for (const std::string& path : host::render::save_figures(session, dir.string())) {
    if (path.ends_with(".png")) std::cout << "figure kept: " << path << "\n";
  }
}

TEST(add_fit_figures, Misra1aDataFitAndResiduals) {
  support::CapturedSession session;
  const cli::Problem p = nist_problem("Misra1a", "P1 - x(1)*(1-exp(-x(2)*P2))", "[500 1e-4]");
  const cli::Results r = cli::solve(p);
  cli::add_fit_figures(p, r, cli::statistics_of(r, false), "");
  const host::graphics::Root& root = session.session().graphics();
  const Drawn fit = drawn(root, "fit");
  ASSERT_EQ(fit.lines.size(), 4u);  // data, fit, one empty entry per parameter
  const std::vector<double> t = root.get(fit.lines[0], "XData").values();
  EXPECT_TRUE(std::is_sorted(t.begin(), t.end()));
  // One regressor: the model is a smooth curve over the data's range, residual = 0 solved for
  // P1 on a fine grid of P2, which for P1 - f is f itself.
  const std::vector<double> grid = root.get(fit.lines[1], "XData").values();
  const std::vector<double> curve = root.get(fit.lines[1], "YData").values();
  ASSERT_EQ(grid.size(), 200u);
  EXPECT_EQ(grid.front(), t.front());
  EXPECT_DOUBLE_EQ(grid.back(), t.back());
  const std::vector<double> x = r.x.values();
  for (std::size_t i = 0; i < grid.size(); ++i) {
    EXPECT_NEAR(curve[i], x[0] * (1 - std::exp(-x[1] * grid[i])), 1e-9);
  }
  const std::vector<double> residual = r.residual.values();
  EXPECT_EQ(fit.legend,
            (std::vector<std::string>{
                "data", "fit", "x(1) = 238.942 ± 2.71", "x(2) = 0.000550156 ± 7.27e-06"}));
  const Drawn residuals = drawn(root, "residuals");
  ASSERT_EQ(residuals.lines.size(), 2u);  // the zero line, the residuals
  EXPECT_EQ(root.get(residuals.lines[0], "YData").values(), (std::vector<double>{0, 0}));
  EXPECT_EQ(root.get(residuals.lines[1], "YData").values(), residual);
  keep_figures(session.session());
}

// log(P1) - f: the response P1 is found as the column the residual sees through a function
// of it alone, its fitted values are exp(f), and each temperature (P3) gets its own line.
TEST(add_fit_figures, NelsonLinesForEachValueOfTheOtherColumn) {
  support::CapturedSession session;
  const cli::Problem p =
      nist_problem("Nelson", "log(P1) - (x(1) - x(2)*P2.*exp(-x(3)*P3))", "[2.5 5e-9 -0.05]");
  const cli::Results r = cli::solve(p);
  cli::add_fit_figures(p, r, cli::statistics_of(r, false), "P2");
  const host::graphics::Root& root = session.session().graphics();
  const Drawn fit = drawn(root, "fit");
  ASSERT_EQ(fit.lines.size(), 1u + 4u + 3u);
  EXPECT_EQ(fit.legend[1], "fit, P3 = 180");
  EXPECT_EQ(fit.legend[4], "fit, P3 = 275");
  const std::vector<double> x = r.x.values();
  const std::vector<double> t = root.get(fit.lines[1], "XData").values();
  const std::vector<double> model = root.get(fit.lines[1], "YData").values();
  for (std::size_t i = 0; i < t.size(); ++i) {
    EXPECT_NEAR(model[i], std::exp(x[0] - x[1] * t[i] * std::exp(-x[2] * 180)), 1e-9);
  }
  keep_figures(session.session());
}

// A table with a header and named parameters: the axes carry the columns' names, the title
// the model with its terms in their own signs, the legend the parameters' names; the limits
// leave room around every marker, and the background is white.
TEST(add_fit_figures, NamesOnTheAxesModelAsTitleMarkersInsideTheFrame) {
  support::CapturedSession session;
  const std::string path = ::testing::TempDir() + "/resmin_named_decay.csv";
  {
    std::ofstream file(path);
    file << "t, y\n";
    for (int i = 0; i < 9; ++i)
      file << 0.5 * i << ", " << 2 * std::exp(-0.7 * 0.5 * i) + 0.3 << "\n";
  }
  cli::Problem p;
  p.fun = "y - a*exp(-b*t) - c";
  p.x0 = "[1 1 0]";
  p.data_file = path;
  p.params = {"a", "b", "c"};
  p.options = {"display=off"};
  const cli::Results r = cli::solve(p);
  cli::add_fit_figures(p, r, cli::statistics_of(r, false), "");
  std::remove(path.c_str());
  const host::graphics::Root& root = session.session().graphics();
  for (const char* name : {"fit", "residuals"}) {
    SCOPED_TRACE(name);
    for (Handle figure : root.figures()) {
      if (root.get(figure, "Name").text() != name) continue;
      EXPECT_EQ(root.get(figure, "Color").values(), (std::vector<double>{1, 1, 1}));
      // The SVG keeps its texts as text, not as glyph outlines.
      const std::string svg = host::render::svg_text(root, figure);
      EXPECT_NE(svg.find(">t</text>"), std::string::npos);
      if (std::string(name) == "fit") {
        EXPECT_NE(svg.find(">y</text>"), std::string::npos);
        EXPECT_NE(svg.find(">y = a*exp(-b*t) + c</text>"), std::string::npos);
      }
      const Handle axes = host::graphics::handles(root.data_children(figure)).front();
      EXPECT_EQ(root.get(root.label(axes, "XLabel"), "String").text(), "t");
      if (std::string(name) == "fit") {
        EXPECT_EQ(root.get(root.label(axes, "YLabel"), "String").text(), "y");
        EXPECT_EQ(root.get(root.label(axes, "Title"), "String").text(), "y = a*exp(-b*t) + c");
      }
      const std::vector<double> xlim = root.get(axes, "XLim").values();
      const std::vector<double> ylim = root.get(axes, "YLim").values();
      for (Handle line : root.object(axes).children) {
        if (root.get(line, "Marker").text() == "none") continue;
        for (const double v : root.get(line, "XData").values()) {
          EXPECT_LT(xlim[0], v);
          EXPECT_GT(xlim[1], v);
        }
        for (const double v : root.get(line, "YData").values()) {
          EXPECT_LT(ylim[0], v);
          EXPECT_GT(ylim[1], v);
        }
      }
    }
  }
  const Drawn fit = drawn(root, "fit");
  ASSERT_GE(fit.legend.size(), 5u);
  EXPECT_EQ(fit.legend[2].substr(0, 4), "a = ");
  EXPECT_EQ(fit.legend[4].substr(0, 4), "c = ");
  keep_figures(session.session());
}

// With --sigma the model is still a curve (the σ column, which FUN does not read, neither
// groups the data nor stops the curve), and the data carry error bars y ± σ: one line whose
// segments are parted by NaN, inside the axes' limits.
TEST(add_fit_figures, WeightedFitModelAsACurveDataWithErrorBars) {
  support::CapturedSession session;
  const std::string path = ::testing::TempDir() + "/resmin_weighted_decay.txt";
  std::vector<double> ts, ys, sigmas;
  {
    std::ofstream file(path);
    file.precision(17);
    file << "t y s\n";
    for (int i = 0; i < 12; ++i) {
      ts.push_back(0.4 * i);
      ys.push_back(3 * std::exp(-0.6 * ts.back()) + 0.05 * std::sin(3.0 * i));
      sigmas.push_back(0.04 + 0.01 * (i % 4));
      file << ts.back() << " " << ys.back() << " " << sigmas.back() << "\n";
    }
  }
  cli::Problem p;
  p.fun = "y - a*exp(-b*t)";
  p.x0 = "[1 1]";
  p.data_file = path;
  p.params = {"a", "b"};
  p.sigma = "s";
  p.options = {"display=off"};
  const cli::Results r = cli::solve(p);
  cli::add_fit_figures(p, r, cli::statistics_of(r, false), "");
  std::remove(path.c_str());
  const host::graphics::Root& root = session.session().graphics();
  const Drawn fit = drawn(root, "fit");
  ASSERT_EQ(fit.lines.size(), 5u);  // data, error bars, the fitted curve, two parameters
  EXPECT_EQ(root.get(fit.lines[0], "Marker").text(), "o");
  EXPECT_EQ(root.get(fit.lines[0], "LineStyle").text(), "none");
  const Handle bars = fit.lines[1];
  EXPECT_EQ(root.get(bars, "Marker").text(), "none");
  const std::vector<double> bar_t = root.get(bars, "XData").values();
  const std::vector<double> bar_y = root.get(bars, "YData").values();
  ASSERT_EQ(bar_y.size(), 3 * ys.size());
  for (std::size_t i = 0; i < ys.size(); ++i) {
    EXPECT_EQ(bar_t[3 * i], ts[i]);
    EXPECT_EQ(bar_y[3 * i], ys[i] - sigmas[i]);
    EXPECT_EQ(bar_y[3 * i + 1], ys[i] + sigmas[i]);
    EXPECT_TRUE(std::isnan(bar_y[3 * i + 2]));
  }
  const Handle curve = fit.lines[2];
  EXPECT_EQ(root.get(curve, "LineStyle").text(), "-");
  EXPECT_EQ(root.get(curve, "Marker").text(), "none");
  EXPECT_EQ(root.get(curve, "XData").numel(), 200);
  EXPECT_EQ(fit.legend[1], "fit");
  const Handle axes = host::graphics::handles(root.data_children(root.figures().front())).front();
  const std::vector<double> ylim = root.get(axes, "YLim").values();
  for (std::size_t i = 0; i < ys.size(); ++i) {
    EXPECT_LT(ylim[0], ys[i] - sigmas[i]);
    EXPECT_GT(ylim[1], ys[i] + sigmas[i]);
  }
  keep_figures(session.session());
}

TEST(add_fit_figures, PlotColumnMustExist) {
  support::CapturedSession session;
  const cli::Problem p = nist_problem("Misra1a", "P1 - x(1)*(1-exp(-x(2)*P2))", "[500 1e-4]");
  const cli::Results r = cli::solve(p);
  EXPECT_EQ(
      support::error_of([&] { cli::add_fit_figures(p, r, cli::statistics_of(r, false), "P3"); }),
      "--plot-x 'P3': the data have columns P1 to P2; give one of them as P<k> or <k>");
}

}  // namespace
