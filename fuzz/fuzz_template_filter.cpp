// Fuzzes the template filter with arbitrary templates and request variables.
//
// Besides "no crash, no sanitizer report" it checks, for every input:
//   - a template whose tags nobody knows comes out exactly as it went in;
//   - every tag handed to the handler is a piece of the template, in order and without overlap,
//     that starts and ends with the same delimiter and carries its name in upper case;
//   - a handler that answers every tag with the tag's own text gives the template back;
//   - request variables replace tags escaped: the output holds no more '<', '>' and '"' than the
//     template itself.
// Input: the template, then request variables as "name=value" lines.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include <fuzzer/FuzzedDataProvider.h>

#include "web/request.h"
#include "web/template_filter.h"

namespace {

using tikora::web::BuiltinTags;
using tikora::web::FilterTemplate;
using tikora::web::Request;
using tikora::web::Tag;

void Check(bool condition) {
  if (!condition) std::abort();
}

std::size_t CountMarkup(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(
      text.begin(), text.end(), [](char c) { return c == '<' || c == '>' || c == '"'; }));
}

std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const std::string text = in.ConsumeRandomLengthString(4096);
  Request request;
  while (in.remaining_bytes() > 0) {
    const std::string name = in.ConsumeRandomLengthString(32);
    request.AddVariable(name, in.ConsumeRandomLengthString(64));
  }
  const BuiltinTags no_builtins;

  // Nobody knows any tag: the text stays as it is.
  Check(FilterTemplate(text, nullptr, nullptr, no_builtins) == text);

  // Tags are pieces of the text, in order, each as written.
  const char* next_free = text.data();
  const auto echo = [&](const Tag& tag) -> std::optional<std::string> {
    Check(tag.text.data() >= next_free &&
          tag.text.data() + tag.text.size() <= text.data() + text.size());
    next_free = tag.text.data() + tag.text.size();
    Check(tag.text.size() >= 3 && (tag.text.front() == '%' || tag.text.front() == '#'));
    Check(tag.text.back() == tag.text.front());
    Check(!tag.name.empty() && Upper(tag.text.substr(1, tag.name.size())) == tag.name);
    if (!tag.parameters.empty()) Check(tag.text.find(tag.parameters) != std::string_view::npos);
    return std::string(tag.text);
  };
  Check(FilterTemplate(text, echo, &request, no_builtins) == text);

  // Request variables fill the tags the handler leaves, escaped.
  const std::string filled = FilterTemplate(text, nullptr, &request, no_builtins);
  Check(CountMarkup(filled) <= CountMarkup(text));
  // Built-in tags of the page are replaced by their own text, whatever the request says.
  BuiltinTags builtins;
  builtins["SCRIPT_NAME"] = {"\x01", true};
  const std::string with_builtins = FilterTemplate(text, nullptr, &request, builtins);
  Check(CountMarkup(with_builtins) <= CountMarkup(text));
  return 0;
}
