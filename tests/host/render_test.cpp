// Pictures of both windows of a bounded large-scale run: valid, non-trivial files of the
// windows' sizes (not pixel-exact).
#include "host/render.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "entry/plugin_entry.hpp"
#include "host/maths.hpp"
#include "host/session.hpp"

namespace {

using host::Array;

constexpr std::uintmax_t kMinPngBytes = 8000;  // a drawn window, not a blank canvas
// A drawn window whose texts are <text> elements (glyph outlines made it twice this size).
constexpr std::uintmax_t kMinSvgBytes = 10000;

// Binary mode keeps the PNG bytes unaltered. A file that can't be opened gives an empty string, so
// a missing picture shows up at the caller's size check.
std::string contents(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Width and height from a PNG's IHDR chunk (big-endian at bytes 16 and 20).
std::pair<unsigned, unsigned> png_size(const std::string& bytes) {
  // Shifts in four bytes, most significant first: 00 00 03 B6 gives 3 * 256 + 182 = 950. The cast
  // stops bytes from 0x80 up being sign-extended. Nothing checks the length, so the string must
  // hold at least 24 bytes.
  const auto word = [&](std::size_t at) {
    unsigned v = 0;
    for (std::size_t k = 0; k < 4; ++k) v = (v << 8) | static_cast<unsigned char>(bytes[at + k]);
    return v;
  };
  return {word(16), word(20)};
}

class Render : public ::testing::Test {
 protected:
  void SetUp() override {
    session_.set_output(&sink_);
    session_.set_warning_output(&sink_);
    // Only the path is formed here; the object's address keeps fixtures alive at the same time in
    // one process apart.
    dir_ = std::filesystem::temp_directory_path() /
           ("resmin-render-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
            "-" + std::to_string(reinterpret_cast<std::uintptr_t>(this)));
  }
  // A directory that was never created is no error for remove_all.
  void TearDown() override { std::filesystem::remove_all(dir_); }

  host::Session session_;
  // Must follow session_, which it refers to from construction on, and so it is also destroyed
  // first.
  host::SessionScope scope_{session_};
  std::ostringstream sink_;
  std::filesystem::path dir_;
};

TEST_F(Render, BothWindowsOfABoundedRun) {
  Array options = Array::structure();
  options.set_field("display", Array("testing"));
  options.set_field("showstatus", Array("iterplusbounds"));
  options.set_field("LargeScale", Array("on"));
  // With the last two columns as bounds, x(1) <= 0.5 and x(3) <= 1 keep the second and third
  // residuals from zero: the least sum of squares is 0.25 + 1 at (0.5, 0.25, 1).
  const Array ins[] = {Array("[10*(x(2)-x(1)^2); 1-x(1); x(3)-2]"),
                       Array::column({-1.2, 1, 0}),
                       Array::column({-2, -2, -1}),
                       Array::column({0.5, 2, 1}),
                       options};
  std::vector<Array> outs(7);
  // No session is passed; the figures reach session_ because scope_ has made it current.
  entry::pluginEntry(7, outs.data(), 5, ins);

  const std::vector<std::string> written = host::render::save_figures(session_, dir_.string());
  // Two windows, each as PNG and SVG.
  EXPECT_EQ(written.size(), 4u);
  struct Expected {
    const char* stem;
    unsigned width, height;
  };
  for (const Expected e : {Expected{"progress-information", 950, 520},
                           Expected{"algorithm-performance-statistics", 560, 550}}) {
    SCOPED_TRACE(e.stem);
    const std::string png = contents(dir_ / (std::string(e.stem) + ".png"));
    // Fatal, because substr(1, 3) would throw on an empty string and png_size reads up to byte 23.
    ASSERT_GE(png.size(), kMinPngBytes);
    EXPECT_EQ(png.substr(1, 3), "PNG");
    EXPECT_EQ(png_size(png), std::make_pair(e.width, e.height));
    const std::string svg = contents(dir_ / (std::string(e.stem) + ".svg"));
    EXPECT_GE(svg.size(), kMinSvgBytes);
    EXPECT_NE(svg.find("<svg"), std::string::npos);
    EXPECT_NE(svg.find("</text>"), std::string::npos);
  }
  // The same pictures as texts in memory, sized like the files.
  for (const double figure : session_.graphics().figures()) {
    const auto rect = session_.graphics().pixel_rectangle(figure);
    const std::string svg = host::render::svg_text(session_.graphics(), figure);
    EXPECT_GE(svg.size(), kMinSvgBytes);
    const std::string view_box = "viewBox=\"0 0 " + std::to_string(std::lround(rect[2])) + " " +
                                 std::to_string(std::lround(rect[3])) + "\"";
    EXPECT_NE(svg.find(view_box), std::string::npos) << svg.substr(0, 300);
  }
}

TEST_F(Render, FileStemsComeFromFigureNames) {
  auto& g = session_.graphics();
  const Array named[] = {Array("Name"), Array("  Algorithm Performance: Statistics! ")};
  const double a = g.new_figure(named);
  const double b = g.new_figure();
  // Letters become lower case, the colon and space together give one hyphen, and the outer spaces
  // and final exclamation mark leave none.
  EXPECT_EQ(host::render::file_stem(g, a), "algorithm-performance-statistics");
  EXPECT_EQ(host::render::file_stem(g, b), "figure-2");
  // 0.5 is no figure's handle, so drawing to a file and to memory must both throw.
  EXPECT_THROW(
      host::render::render_figure(g, 0.5, (dir_ / "x.png").string(), host::render::Format::kPng),
      host::Error);
  EXPECT_THROW(host::render::svg_text(g, 0.5), host::Error);
}

}  // namespace
