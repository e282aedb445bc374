// The progress window's stop flag and the global OPT_STOP as stop sources.
#include "frame/stop_sources.hpp"

#include <initializer_list>
#include <memory>
#include <span>

#include "frame/display_names.hpp"
#include "host/maths.hpp"
#include "host/session.hpp"

namespace frame {

using host::Array;

bool stop_flag_set() {
  const host::Session& session = host::session();
  // Asked before any lookup, so a session without graphics objects never reaches findobj.
  if (!session.has_graphics()) return false;
  const host::Callable* findobj = session.find_builtin("findobj");
  const host::Callable* get = session.find_builtin("get");
  if (findobj == nullptr || get == nullptr) return false;
  const auto first = [](const host::Callable& fn, std::initializer_list<Array> args) {
    // Asks for one output and takes it. The list of arguments is read in place, so it need only
    // live for the length of the call.
    return fn.call(std::span<const Array>(args.begin(), args.size()), 1).front();
  };
  const Array window = first(
      *findobj, {Array("Type"), Array("figure"), Array("Name"), Array(display::kProgressWindow)});
  // Leaves before the second search, which takes the window as its starting point and would
  // otherwise be given an empty one.
  if (window.is_empty()) return false;
  const Array flag_holder = first(*findobj,
                                  {window,
                                   Array("type"),
                                   Array("uicontrol"),
                                   Array("Userdata"),
                                   Array(display::kStopFlagHolder)});
  if (flag_holder.is_empty()) return false;
  // If several controls match, the first one found decides. at(1) gives its handle as a plain
  // number, which is wrapped again as a 1-by-1 value for get.
  return host::is_true(first(*get, {Array(flag_holder.at(1)), Array("Value")}));
}

bool StopFlagSource::wants_stop(Method running) {
  // The method is compared first, so no search for the window is made while another method runs.
  return running == Method::kLargeScale && stop_flag_set();
}

bool StopGlobalSource::wants_stop(Method running) {
  return running == Method::kMediumScale && host::is_true(host::session().global(kStopGlobal));
}

void add_plugin_stop_sources(RunWatch& watch) {
  watch.add_source(std::make_unique<StopFlagSource>());
  watch.add_source(std::make_unique<StopGlobalSource>());
}

}  // namespace frame
