/*
 * Turns JSON text into Json trees by recursive descent, and runs shell commands and collects their
 * output. LoadJsonFile reads a whole file and hands it to ParseJson, which lets Parser walk the
 * text once from front to back. RunCommand passes its input through a temporary file instead of a
 * second pipe, so the command cannot block on one stream while the caller waits on the other.
 */
#include "CryptoTestUtil.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace lorimand::testutil {

namespace {
// `p` is the one cursor: the methods move it past what they consumed, so a caller goes on right
// after the nested value. `t` is a reference, so the text must outlive the parser.
struct Parser {
  const std::string& t;
  size_t p = 0;
  void Ws() {
    while (p < t.size() && (t[p] == ' ' || t[p] == '\n' || t[p] == '\r' || t[p] == '\t')) ++p;
  }
  Json Value() {
    Ws();
    if (p >= t.size()) throw std::runtime_error("json: end of text");
    Json j;
    char c = t[p];
    if (c == '{') {
      j.kind = Json::Object;
      ++p;
      Ws();
      if (t[p] == '}') { ++p; return j; }
      while (true) {
        Ws();
        std::string key = Str();
        Ws();
        if (t[p++] != ':') throw std::runtime_error("json: colon");
        // A repeated key keeps its last value, since the map entry is overwritten.
        j.o[key] = Value();
        Ws();
        if (t[p] == ',') { ++p; continue; }
        if (t[p] == '}') { ++p; return j; }
        throw std::runtime_error("json: object");
      }
    }
    if (c == '[') {
      j.kind = Json::Array;
      ++p;
      Ws();
      if (t[p] == ']') { ++p; return j; }
      while (true) {
        j.a.push_back(Value());
        Ws();
        if (t[p] == ',') { ++p; continue; }
        if (t[p] == ']') { ++p; return j; }
        throw std::runtime_error("json: array");
      }
    }
    if (c == '"') { j.kind = Json::String; j.s = Str(); return j; }
    if (t.compare(p, 4, "true") == 0) { p += 4; j.kind = Json::Bool; j.b = true; return j; }
    if (t.compare(p, 5, "false") == 0) { p += 5; j.kind = Json::Bool; return j; }
    if (t.compare(p, 4, "null") == 0) { p += 4; return j; }
    size_t start = p;
    while (p < t.size() && (isdigit(static_cast<unsigned char>(t[p])) || t[p] == '-' || t[p] == '+' || t[p] == '.' || t[p] == 'e' || t[p] == 'E')) ++p;
    j.kind = Json::Number;
    j.n = std::strtod(t.substr(start, p - start).c_str(), nullptr);
    return j;
  }
  std::string Str() {
    if (t[p] != '"') throw std::runtime_error("json: string");
    ++p;
    std::string s;
    while (p < t.size() && t[p] != '"') {
      if (t[p] == '\\') {
        ++p;
        char e = t[p++];
        switch (e) {
          case 'n': s += '\n'; break;
          case 't': s += '\t'; break;
          case 'r': s += '\r'; break;
          case 'b': s += '\b'; break;
          case 'f': s += '\f'; break;
          case 'u': {
            unsigned cp = static_cast<unsigned>(std::stoul(t.substr(p, 4), nullptr, 16));
            p += 4;
            // The code point becomes one, two or three UTF-8 bytes. For 00e9, 0xE9 >> 6 is 3 and
            // 0xE9 & 63 is 0x29, which gives C3 A9.
            if (cp < 0x80) s += static_cast<char>(cp);
            else if (cp < 0x800) { s += static_cast<char>(0xC0 | (cp >> 6)); s += static_cast<char>(0x80 | (cp & 63)); }
            else { s += static_cast<char>(0xE0 | (cp >> 12)); s += static_cast<char>(0x80 | ((cp >> 6) & 63)); s += static_cast<char>(0x80 | (cp & 63)); }
            break;
          }
          // Covers the quote, the backslash and the slash, which stand for themselves.
          default: s += e;
        }
      } else {
        s += t[p++];
      }
    }
    ++p;
    return s;
  }
};
}  // namespace

Json ParseJson(const std::string& text) {
  Parser parser{text};
  return parser.Value();
}

Json LoadJsonFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) throw std::runtime_error("cannot open " + path);
  std::stringstream ss;
  ss << f.rdbuf();
  return ParseJson(ss.str());
}

std::vector<uint8_t> RunCommand(const std::string& command, const std::vector<uint8_t>& input) {
#ifdef _WIN32
  (void)command;
  (void)input;
  throw std::runtime_error("no reference commands on Windows");
#else
  char path[] = "/tmp/lorimand-cryptotest-XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) throw std::runtime_error("mkstemp");
  FILE* in = fdopen(fd, "wb");
  if (!input.empty()) fwrite(input.data(), 1, input.size(), in);
  // Closing flushes the buffered bytes, so the file is complete before the command opens it.
  fclose(in);
  // The redirection belongs to the last command of the line: in "a | b" it is b that would read
  // the file.
  std::string full = command + " < " + path;
  FILE* pipe = popen(full.c_str(), "r");
  if (!pipe) {
    std::remove(path);
    throw std::runtime_error("popen");
  }
  std::vector<uint8_t> out;
  uint8_t buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.insert(out.end(), buf, buf + n);
  // pclose waits for the command to end, so the input file is no longer needed afterwards.
  int rc = pclose(pipe);
  std::remove(path);
  if (rc != 0) throw std::runtime_error("command failed: " + command);
  return out;
#endif
}

bool CommandWorks(const std::string& command) {
#ifdef _WIN32
  (void)command;
  return false;
#else
  // The empty standard input keeps a command that reads from waiting for the terminal.
  return std::system((command + " >/dev/null 2>&1 </dev/null").c_str()) == 0;
#endif
}

}  // namespace lorimand::testutil
