// The system's table of functions callable by name, and the subfunction tables of the files
// that call their own subfunctions by name.
//
// The table names every body of the system, so it sits on top of all folders beside the
// entry point; nothing below includes this header.
#pragma once

#include <span>
#include <string_view>

#include "frame/function.hpp"

namespace entry {

// FunctionTable: the 29 functions the host reaches by name while a call of the entry point runs.
host::Table function_table();

// A file's own table of subfunctions, consulted by calls by name from that file.
struct SubfunctionTable {
  std::string_view owner;  // registered name of the file's main function
  host::Table rows;
};
std::span<const SubfunctionTable> subfunction_tables();

}  // namespace entry
