#pragma once
// What a request's target says, as the routes read it: its path percent-decoded, and the fields
// of its query (or of a form-encoded body) decoded, in order; and which targets are served at
// all. The head reader takes only a target IsServedTarget accepts, so every "%" of a target
// read here is followed by two hex digits and its path decodes to the segments it shows.

#include <map>
#include <string>
#include <string_view>

namespace tidewell {

// True for an origin-form target (an absolute path and maybe a query), or "*" with OPTIONS.
// Routes are found by the path with each "%XX" decoded and nothing else changed (TargetPath); a
// reader in front of us that normalises paths could route the same bytes elsewhere, so a path
// whose decoded segments are not the ones it shows is refused: an encoded "/", a backslash (URL
// parsers take it for "/"), an encoded control character, or a "." or ".." segment, plain or
// encoded (a normalising reader removes it and the segment before). Visible ASCII only, no
// fragment, each "%" followed by two hex digits, and at most one "?".
bool IsServedTarget(std::string_view target, std::string_view method);

// The path of an origin-form target, its "%XX" decoded ("+" stays "+"); "*" stays "*".
std::string TargetPath(std::string_view target);
// The query of a target, after its "?"; empty when it has none.
std::string_view TargetQuery(std::string_view target);

// Adds the fields of "a=1&b=x+y" to `fields`: each decoded ("+" is a space), a field without
// "=" has an empty value, one with an empty name and a field repeated whole are left out.
void AddFormFields(std::string_view text, std::multimap<std::string, std::string>& fields);

}  // namespace tidewell
