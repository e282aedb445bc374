// A fresh host session per test, with shorthands for the graphics lookups the display
// tests make.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <span>
#include <string>
#include <vector>

#include "frame/function.hpp"
#include "host/graphics.hpp"
#include "host/maths.hpp"
#include "host/session.hpp"

namespace display_test {

using host::Array;
using host::graphics::Handle;

class DisplayTest : public ::testing::Test {
 protected:
  host::Session session_;
  host::SessionScope scope_{session_};
  host::graphics::Root& g_ = session_.graphics();

  Array find(const Array& starts, std::initializer_list<Array> pairs) {
    return g_.find(starts, std::span<const Array>(pairs.begin(), pairs.size()));
  }
  Array figures_named(std::string_view name) {
    const Array pairs[] = {Array("Type"), Array("figure"), Array("Name"), Array(name)};
    return g_.find_all(pairs);
  }
  // The rows of a text value, trailing blanks removed.
  static std::vector<std::string> rows(const Array& text) {
    std::vector<std::string> result;
    for (host::Index r = 1; r <= text.rows(); ++r) {
      std::string row = text.row_text(r);
      while (!row.empty() && row.back() == ' ') row.pop_back();
      result.push_back(row);
    }
    return result;
  }
  // Runs `body` and returns the host error's message (empty when nothing was raised).
  template <typename F>
  static std::string error_of(F body) {
    try {
      body();
    } catch (const host::Error& e) {
      return e.message();
    }
    return {};
  }
};

}  // namespace display_test
