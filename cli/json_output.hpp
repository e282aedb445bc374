// The results of a run as JSON: one object with the keys x, resnorm, residual, exitflag,
// output, lambda and jacobian, "interrupted": true when a Ctrl-C ended the run at once, then
// "options" (the options as the method read them), "derivatives" ("exact", "finite
// differences" or "supplied by FUN"), "zeros_appended" (the zero residuals appended to a
// bounded problem with fewer residuals than variables, when there were any) and "verdict"
// (the summary's verdict line without "verdict: ").
//
// Values map as follows: an empty value is null, a scalar a number, a vector a flat list, a
// matrix a list of rows, a text a string, a structure an object of its fields, a cell a list
// of its elements; a sparse matrix is {"storage": "sparse", "rows", "cols", "i", "j", "v"}
// with 1-based indices. The Jacobian is always an object that names its storage: the sparse
// form, or {"storage": "dense", "rows", "cols", "values"} with the values as a list of rows.
// Non-finite numbers are the strings "Inf", "-Inf" and "NaN", so the output is strict JSON.
//
// A long list (x, the residual, the Jacobian's entries at n = 1e6: tens of millions of numbers)
// need not be held as JSON: made with StreamedLists, the tree holds a placeholder for it, and
// write_json writes the text dump() gives, byte for byte, taking its numbers straight from the
// values.
#pragma once

#include <cstddef>
#include <functional>
#include <iosfwd>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "host/array.hpp"
#include "run.hpp"

namespace cli {

using Json = nlohmann::ordered_json;

// The long lists of a tree, written when the tree is.
class StreamedLists {
 public:
  // Writes the list's JSON text (as dump() writes it) to the stream.
  using Writer = std::function<void(std::ostream& out)>;
  // The placeholder that stands for the list in the tree.
  Json add(Writer writer);
  // The list that `placeholder` stands for, written; false when it stands for none.
  bool write(std::ostream& out, const Json& placeholder) const;

 private:
  std::vector<Writer> writers_;
};

// Writes value.dump() to `out`, each placeholder of `lists` as its list.
void write_json(std::ostream& out, const Json& value, const StreamedLists& lists);

// Where the JSON of a value goes as it is made: a tree (JsonTree), or its text (JsonText). The
// mapping of values is written once, against this interface; each sink gives what the other's
// dump() gives, byte for byte.
class JsonSink {
 public:
  virtual ~JsonSink() = default;
  virtual void open_object() = 0;
  virtual void open_list() = 0;
  virtual void close() = 0;  // the innermost object or list
  virtual void key(std::string_view key) = 0;
  virtual void value(const Json& scalar) = 0;  // a number, text, boolean or null
  // A number as number_json maps it.
  virtual void number(double value);
  // The numbers of a dense numeric value: flat (in column order) or as a list of rows.
  virtual void numbers(const host::Array& value, bool flat);
  // One list of a sparse matrix's entries in column order: 1-based rows (0), 1-based columns
  // (1) or values (2).
  virtual void entries(const host::Array& sparse, int list);
};

// The tree of what is written to it; with `lists`, the long lists are their placeholders.
class JsonTree final : public JsonSink {
 public:
  explicit JsonTree(StreamedLists* lists = nullptr) : lists_(lists) {}
  void open_object() override;
  void open_list() override;
  void close() override;
  void key(std::string_view key) override;
  void value(const Json& scalar) override;
  void numbers(const host::Array& value, bool flat) override;
  void entries(const host::Array& sparse, int list) override;
  Json& tree() { return root_; }

 private:
  Json& add(Json value);
  StreamedLists* lists_;
  Json root_;
  std::vector<Json*> open_;
  std::string key_;
};

// The compact text dump() gives of what is written to it, appended to `out` as it comes.
class JsonText final : public JsonSink {
 public:
  explicit JsonText(std::string& out);
  void open_object() override;
  void open_list() override;
  void close() override;
  void key(std::string_view key) override;
  void value(const Json& scalar) override;
  void number(double value) override;

 private:
  void next();  // the comma before an element, unless it follows a key or opens its list
  void quoted(std::string_view text);
  std::string& out_;
  nlohmann::detail::serializer<Json> serializer_;
  std::vector<bool> first_;  // of each open object or list: nothing in it yet
  std::string closers_;      // of each open object or list
  bool after_key_ = false;
};

// The JSON of a value (as value_json maps it), of the Jacobian (as matrix_json), and of a
// run's results (as results_json), written to `sink`.
void write_value(JsonSink& sink, const host::Array& value);
void write_matrix(JsonSink& sink, const host::Array& value);
// The keys of a run's results, written into the object open in `sink`.
void write_results_keys(JsonSink& sink, const Results& results);

Json number_json(double value);
// With `lists`, a list longer than a few thousand numbers is a placeholder of theirs.
Json value_json(const host::Array& value, StreamedLists* lists = nullptr);
// The Jacobian: the sparse form, or the dense object with its values as a list of rows; null
// when empty.
Json matrix_json(const host::Array& value, StreamedLists* lists = nullptr);
Json results_json(const Results& results, StreamedLists* lists = nullptr);

}  // namespace cli
