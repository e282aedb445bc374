// The observers of a session and its stop channel.
#include "frame/observer.hpp"

#include <algorithm>
#include <array>
#include <memory>

#include "frame/stop_sources.hpp"
#include "host/session.hpp"

namespace frame {

void RunWatch::remove(Observer* observer) {
  const auto at = std::find(observers_.begin(), observers_.end(), observer);
  if (at != observers_.end()) observers_.erase(at);
}

namespace {

// Calls `tell` on each observer of a copy of the list: an observer may register or remove
// observers while it is told. A few observers (the usual case) are copied without allocating,
// so that telling them makes an iteration allocate nothing.
template <typename Tell>
void tell_each(const std::vector<Observer*>& observers, const Tell& tell) {
  constexpr std::size_t kInline = 8;
  if (observers.size() > kInline) {
    for (Observer* observer : std::vector<Observer*>(observers)) tell(*observer);
    return;
  }
  std::array<Observer*, kInline> copy{};
  std::copy(observers.begin(), observers.end(), copy.begin());
  for (std::size_t k = 0; k < observers.size(); ++k) tell(*copy[k]);
}

}  // namespace

bool RunWatch::notify(const IterationRecord& record) {
  bool go_on = true;
  tell_each(observers_, [&](Observer& o) { go_on = o.on_iteration(record) && go_on; });
  if (!go_on) request_stop();
  return go_on;
}

void RunWatch::end(const IterationRecord& record) {
  tell_each(observers_, [&](Observer& o) { o.on_end(record); });
}

bool RunWatch::stop_requested() const {
  if (stop_) return true;
  if (!method_) return false;
  const Method method = *method_;
  const auto asks = [method](Observer& o) { return o.wants_stop(method); };
  return std::any_of(sources_.begin(), sources_.end(), [&](const auto& s) { return asks(*s); }) ||
         std::any_of(observers_.begin(), observers_.end(), [&](Observer* o) { return asks(*o); });
}

RunWatch& run_watch() {
  std::shared_ptr<void>& slot = host::session().run_observers();
  if (!slot) {
    auto watch = std::make_shared<RunWatch>();
    add_plugin_stop_sources(*watch);
    slot = std::move(watch);
  }
  return *static_cast<RunWatch*>(slot.get());
}

ObserverScope::ObserverScope(Observer& observer) : watch_(run_watch()), observer_(observer) {
  watch_.add(&observer_);
}

ObserverScope::~ObserverScope() { watch_.remove(&observer_); }

RunScope::RunScope(Method method)
    : watch_(run_watch()), outer_method_(watch_.method_), outer_stop_(watch_.stop_) {
  watch_.method_ = method;
  watch_.stop_ = false;
  ++watch_.runs_;
}

RunScope::~RunScope() {
  --watch_.runs_;
  watch_.method_ = outer_method_;
  watch_.stop_ = outer_stop_;
}

bool BestIterate::on_iteration(const IterationRecord& record) {
  // A NaN sum of squares fails the comparison too, so only finite values are kept.
  if (!(record.sum_squares < sum_squares_)) return true;
  found_ = true;
  x_.assign(record.x.begin(), record.x.end());
  residual_.assign(record.residual.begin(), record.residual.end());
  sum_squares_ = record.sum_squares;
  func_count_ = record.func_count;
  return true;
}

std::string joined_lines(std::span<const char* const> lines) {
  std::string text;
  for (const char* line : lines) {
    if (line == nullptr) continue;
    if (!text.empty()) text += '\n';
    text += line;
  }
  return text;
}

}  // namespace frame
