#pragma once
// References to images and style sheets: a URL split into its components, reference
// resolution against a base (RFC 3986 5.2.2, dot segments kept), percent decoding and
// the container's rule that also covers local file paths.
//
// Never throws and never fails: any text parses into some record. Work is linear in
// the length of the text.

#include <string>
#include <string_view>

namespace lorimand {

// An empty component means "absent": the record does not tell an empty query from
// a missing one.
struct TVellomaUrl {
  std::string Href;      // the whole text, as parsed or as composed
  std::string Scheme;    // without ":"
  std::string Authority; // after "//" up to the path, without "//"
  std::string Path;
  std::string Query;     // without "?"
  std::string Fragment;  // without "#"

  void Parse(std::string_view text);
  void Compose(std::string_view scheme, std::string_view authority, std::string_view path,
               std::string_view query, std::string_view fragment);

  static TVellomaUrl FromText(std::string_view text) {
    TVellomaUrl url;
    url.Parse(text);
    return url;
  }

  bool HasScheme() const { return !Scheme.empty(); }
  bool HasAuthority() const { return !Authority.empty(); }
  bool HasPath() const { return !Path.empty(); }
  bool HasQuery() const { return !Query.empty(); }
};

// path starts with "/".
bool IsAbsolutePath(std::string_view path);
// A-Z, a-z, 0-9, "+", "-", ".".
bool IsSchemeChar(char ch);
// path up to and including its last "/"; "." when it has none.
std::string UrlDirectory(std::string_view path);
// dir, a "/" when both are non-empty and dir does not end in one, then refPath.
std::string MergePath(std::string_view dir, std::string_view refPath);
// refPath when it is absolute, else refPath merged onto the directory of basePath.
std::string MergeRefPath(std::string_view basePath, std::string_view refPath);
// ref resolved against base. "." and ".." segments stay as they are: the host (or the
// server) that fetches the answer interprets them.
TVellomaUrl ResolveUrl(const TVellomaUrl& base, const TVellomaUrl& ref);
// Longer than seven characters and starting with "http://" or "https://" (case kept).
bool IsWebUrl(std::string_view url);
// "%" and two hexadecimal digits become that byte; every other "%" stays. The
// answer is bytes: it is not checked to be UTF-8.
std::string PercentDecode(std::string_view text);

// The container's resolution of an image or style-sheet reference. base is the
// document's base (the caller picks its own default when the document gave none).
// - url containing "://" is taken as it is when it is a web URL;
// - a web base resolves url as a URL (no percent decoding); an answer that is no web
//   URL (a reference with another scheme, or a drive path such as "C:/x") is refused;
// - otherwise url is a local path, percent-decoded and put after base, which is
//   taken for a folder ("\" added unless base ends in "\" or "/").
// A document may reach local files only inside that folder: the empty text (with
// error set, when given) answers a local reference without a base folder, a rooted
// path ("/", "\", so UNC paths too), a drive or stream ":" anywhere, a ".." segment,
// a NUL byte, and a "://" URL of any scheme but http and https (file:// included).
std::string ResolveContainerUrl(std::string_view url, std::string_view base, std::string* error = nullptr);

} // namespace lorimand
