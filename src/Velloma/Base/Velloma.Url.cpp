#include "Velloma/Base/Velloma.Url.h"

namespace lorimand {

namespace {

int HexValue(char ch) {
  if (ch >= '0' && ch <= '9')
    return ch - '0';
  if (ch >= 'a' && ch <= 'f')
    return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F')
    return ch - 'A' + 10;
  return -1;
}

} // namespace

bool IsSchemeChar(char ch) {
  return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '+' ||
         ch == '-' || ch == '.';
}

bool IsAbsolutePath(std::string_view path) { return !path.empty() && path.front() == '/'; }

void TVellomaUrl::Parse(std::string_view text) {
  *this = TVellomaUrl{};
  Href.assign(text);
  std::string_view rest = text;

  // Scheme: the text before the first ":" when it is not empty and made of scheme
  // characters only. The first character need not be a letter, so a drive letter
  // such as "C:" reads as a scheme.
  const size_t colon = rest.find(':');
  if (colon != std::string_view::npos && colon > 0) {
    bool allScheme = true;
    for (size_t i = 0; i < colon && allScheme; ++i)
      allScheme = IsSchemeChar(rest[i]);
    if (allScheme) {
      Scheme.assign(rest.substr(0, colon));
      rest.remove_prefix(colon + 1);
    }
  }

  // Authority: after "//" up to the first "/", "?" or "#".
  if (rest.size() >= 2 && rest[0] == '/' && rest[1] == '/') {
    rest.remove_prefix(2);
    const size_t end = rest.find_first_of("/?#");
    const size_t n = end == std::string_view::npos ? rest.size() : end;
    Authority.assign(rest.substr(0, n));
    rest.remove_prefix(n);
  }

  // Fragment after the first "#", then the query after the first "?" before it.
  const size_t hash = rest.find('#');
  if (hash != std::string_view::npos) {
    Fragment.assign(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  const size_t question = rest.find('?');
  if (question != std::string_view::npos) {
    Query.assign(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }
  Path.assign(rest);
}

void TVellomaUrl::Compose(std::string_view scheme, std::string_view authority, std::string_view path,
                          std::string_view query, std::string_view fragment) {
  // Copy first: the arguments may point into this record.
  std::string s(scheme), a(authority), p(path), q(query), f(fragment);
  std::string href;
  href.reserve(s.size() + a.size() + p.size() + q.size() + f.size() + 5);
  if (!s.empty())
    href.append(s).push_back(':');
  if (!a.empty())
    href.append("//").append(a);
  href.append(p);
  if (!q.empty())
    href.append("?").append(q);
  if (!f.empty())
    href.append("#").append(f);
  Scheme = std::move(s);
  Authority = std::move(a);
  Path = std::move(p);
  Query = std::move(q);
  Fragment = std::move(f);
  Href = std::move(href);
}

std::string UrlDirectory(std::string_view path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos)
    return ".";
  return std::string(path.substr(0, slash + 1));
}

std::string MergePath(std::string_view dir, std::string_view refPath) {
  std::string out(dir);
  if (!dir.empty() && !refPath.empty() && dir.back() != '/')
    out.push_back('/');
  out.append(refPath);
  return out;
}

std::string MergeRefPath(std::string_view basePath, std::string_view refPath) {
  if (IsAbsolutePath(refPath))
    return std::string(refPath);
  return MergePath(UrlDirectory(basePath), refPath);
}

// RFC 3986 5.2.2, without remove_dot_segments.
TVellomaUrl ResolveUrl(const TVellomaUrl& base, const TVellomaUrl& ref) {
  if (ref.HasScheme())
    return ref;
  TVellomaUrl out;
  if (ref.HasAuthority()) {
    out.Compose(base.Scheme, ref.Authority, ref.Path, ref.Query, ref.Fragment);
  } else if (!ref.HasPath()) {
    out.Compose(base.Scheme, base.Authority, base.Path, ref.HasQuery() ? ref.Query : base.Query, ref.Fragment);
  } else if (IsAbsolutePath(ref.Path)) {
    out.Compose(base.Scheme, base.Authority, ref.Path, ref.Query, ref.Fragment);
  } else {
    // RFC 3986 5.2.3: a base with an authority and an empty path merges onto "/".
    const std::string path =
        base.HasAuthority() && !base.HasPath() ? "/" + ref.Path : MergeRefPath(base.Path, ref.Path);
    out.Compose(base.Scheme, base.Authority, path, ref.Query, ref.Fragment);
  }
  return out;
}

bool IsWebUrl(std::string_view url) {
  return url.size() > 7 && (url.starts_with("http://") || url.starts_with("https://"));
}

std::string PercentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = HexValue(text[i + 1]);
      const int lo = HexValue(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

std::string ResolveContainerUrl(std::string_view url, std::string_view base, std::string* error) {
  auto refuse = [error](const char* why) {
    if (error)
      *error = why;
    return std::string();
  };
  if (error)
    error->clear();
  if (url.find("://") != std::string_view::npos) {
    if (IsWebUrl(url))
      return std::string(url);
    return refuse("only http and https URLs are fetched");
  }
  if (IsWebUrl(base)) {
    // A reference with a scheme of its own comes back as it is; from a web document
    // only another web URL may come back, never "C:/..." or "file:/..." that the
    // caller would open as a local file.
    std::string resolved = ResolveUrl(TVellomaUrl::FromText(base), TVellomaUrl::FromText(url)).Href;
    if (!IsWebUrl(resolved))
      return refuse("a web document may only refer to http and https URLs");
    return resolved;
  }

  // A local reference: confined to the base folder. The checks run on the decoded
  // text, so "%2e%2e%5c" is a ".." segment as well.
  if (base.empty())
    return refuse("a local file reference needs a base folder");
  const std::string path = PercentDecode(url);
  if (!path.empty() && (path[0] == '/' || path[0] == '\\'))
    return refuse("a rooted or UNC path leaves the document's folder");
  if (path.find(':') != std::string::npos)
    return refuse("a drive or stream name leaves the document's folder");
  if (path.find('\0') != std::string::npos)
    return refuse("a NUL byte in a file reference");
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find_first_of("/\\", start);
    if (end == std::string::npos)
      end = path.size();
    if (path.compare(start, end - start, "..") == 0)
      return refuse("a \"..\" segment leaves the document's folder");
    start = end + 1;
  }
  std::string out(base);
  if (out.back() != '\\' && out.back() != '/')
    out.push_back('\\');
  out.append(path);
  return out;
}

} // namespace lorimand
