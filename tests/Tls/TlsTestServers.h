#pragma once
// The local TLS servers of the end-to-end tests (tests/Tls/tls_servers.py),
// seen from a test program. Header only, so other test folders can include it
// as "../Tls/TlsTestServers.h".
//
// TTlsTestServers::Get() returns the running servers, or null with a reason:
// - when LORIMAND_TLS_SERVERS names a JSON file (the servers were started by
//   `tls_servers.py run ... -- <test program>`, as the Windows build under
//   Wine does), that description is used;
// - otherwise, off Windows, the script is started once per process with
//   `serve` (keys and certificates are kept in ./tls-servers of the working
//   folder) and stopped when the process ends (its stdin pipe closes).

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <dirent.h>
#include <unistd.h>
#endif

namespace lorimand::tlstest {

// The whole of a file; empty when it cannot be read.
inline std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::string();
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A small JSON reader for the description file: objects, arrays, strings,
// numbers, true, false, null.
struct TJson {
  enum TKind { jNull, jBool, jNumber, jString, jArray, jObject } Kind = jNull;
  bool Bool = false;
  double Number = 0;
  std::string Text;
  std::vector<TJson> Items;
  std::map<std::string, TJson> Fields;

  const TJson& operator[](const std::string& key) const {
    static const TJson none;
    auto it = Fields.find(key);
    return it == Fields.end() ? none : it->second;
  }
  int Int() const { return static_cast<int>(Number); }

  static TJson Parse(const std::string& text) {
    size_t pos = 0;
    TJson v = ParseValue(text, pos);
    SkipSpace(text, pos);
    if (pos != text.size()) throw std::runtime_error("JSON: trailing text");
    return v;
  }

 private:
  static void SkipSpace(const std::string& s, size_t& p) {
    while (p < s.size() && (s[p] == ' ' || s[p] == '\n' || s[p] == '\r' || s[p] == '\t')) ++p;
  }
  static std::string ParseString(const std::string& s, size_t& p) {
    std::string out;
    ++p;  // opening quote
    while (p < s.size() && s[p] != '"') {
      char c = s[p++];
      if (c == '\\') {
        if (p >= s.size()) break;
        char e = s[p++];
        switch (e) {
          case 'n': out += '\n'; break;
          case 't': out += '\t'; break;
          case 'r': out += '\r'; break;
          case 'u': {
            if (p + 4 > s.size()) throw std::runtime_error("JSON: bad escape");
            const unsigned code = static_cast<unsigned>(std::stoul(s.substr(p, 4), nullptr, 16));
            p += 4;
            if (code < 0x80) {
              out += static_cast<char>(code);
            } else if (code < 0x800) {
              out += static_cast<char>(0xC0 | (code >> 6));
              out += static_cast<char>(0x80 | (code & 0x3F));
            } else {
              out += static_cast<char>(0xE0 | (code >> 12));
              out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
              out += static_cast<char>(0x80 | (code & 0x3F));
            }
            break;
          }
          default: out += e;
        }
      } else {
        out += c;
      }
    }
    if (p >= s.size()) throw std::runtime_error("JSON: unterminated string");
    ++p;
    return out;
  }
  static TJson ParseValue(const std::string& s, size_t& p) {
    SkipSpace(s, p);
    if (p >= s.size()) throw std::runtime_error("JSON: unexpected end");
    TJson v;
    const char c = s[p];
    if (c == '{') {
      v.Kind = jObject;
      ++p;
      SkipSpace(s, p);
      if (p < s.size() && s[p] == '}') return ++p, v;
      for (;;) {
        SkipSpace(s, p);
        if (p >= s.size() || s[p] != '"') throw std::runtime_error("JSON: key expected");
        std::string key = ParseString(s, p);
        SkipSpace(s, p);
        if (p >= s.size() || s[p] != ':') throw std::runtime_error("JSON: ':' expected");
        ++p;
        v.Fields[key] = ParseValue(s, p);
        SkipSpace(s, p);
        if (p < s.size() && s[p] == ',') {
          ++p;
          continue;
        }
        if (p < s.size() && s[p] == '}') return ++p, v;
        throw std::runtime_error("JSON: ',' or '}' expected");
      }
    }
    if (c == '[') {
      v.Kind = jArray;
      ++p;
      SkipSpace(s, p);
      if (p < s.size() && s[p] == ']') return ++p, v;
      for (;;) {
        v.Items.push_back(ParseValue(s, p));
        SkipSpace(s, p);
        if (p < s.size() && s[p] == ',') {
          ++p;
          continue;
        }
        if (p < s.size() && s[p] == ']') return ++p, v;
        throw std::runtime_error("JSON: ',' or ']' expected");
      }
    }
    if (c == '"') {
      v.Kind = jString;
      v.Text = ParseString(s, p);
      return v;
    }
    if (s.compare(p, 4, "true") == 0) return p += 4, v.Kind = jBool, v.Bool = true, v;
    if (s.compare(p, 5, "false") == 0) return p += 5, v.Kind = jBool, v;
    if (s.compare(p, 4, "null") == 0) return p += 4, v;
    size_t used = 0;
    v.Number = std::stod(s.substr(p, 32), &used);
    if (used == 0) throw std::runtime_error("JSON: bad value");
    p += used;
    v.Kind = jNumber;
    return v;
  }
};

// One row of the end-to-end matrix (the table lives in tls_servers.py).
struct TTlsRow {
  std::string Name;
  std::string Server;
  int Port = 0;
  std::vector<std::string> Offer;      // suites to offer (empty: the defaults)
  std::vector<std::string> Protocols;  // "TLS1.0" .. "TLS1.3"
  std::string ServerName;
  bool ExpectOk = true;
  std::string Protocol;  // expected, empty when the row fails
  std::string Suite;     // expected suite name, empty: any
  std::string Key;
  std::string LeafCN;
  int Chain = 0;
  int Ems = -1;  // -1: not checked, 0: off, 1: on
  std::string KnownFault;  // a known fault of the program this row shows (reported, not failed)
};

class TTlsTestServers {
 public:
  static TTlsTestServers* Get(std::string* whyNot = nullptr) {
    static std::mutex lock;
    static TTlsTestServers* instance = nullptr;
    static std::string failure;
    std::lock_guard<std::mutex> guard(lock);
    if (instance == nullptr && failure.empty()) {
      try {
        instance = Start();
      } catch (const std::exception& e) {
        failure = e.what();
      }
    }
    if (instance == nullptr && whyNot != nullptr) *whyNot = failure;
    return instance;
  }

  const std::string& CAFile() const { return FCAFile; }
  const std::vector<TTlsRow>& Rows() const { return FRows; }
  // The port of a named server (0 when it is not running).
  int Port(const std::string& server) const {
    const TJson& s = FInfo["servers"][server];
    return s.Kind == TJson::jObject ? s["port"].Int() : 0;
  }
  const TTlsRow* Row(const std::string& name) const {
    for (const auto& r : FRows)
      if (r.Name == name) return &r;
    return nullptr;
  }

 private:
  static TTlsTestServers* FromFile(const std::string& path) {
    auto* s = new TTlsTestServers;
    s->FInfo = TJson::Parse(ReadWholeFile(path));
    s->FCAFile = s->FInfo["ca_file"].Text;
    for (const TJson& r : s->FInfo["rows"].Items) {
      TTlsRow row;
      row.Name = r["name"].Text;
      row.Server = r["server"].Text;
      row.Port = r["port"].Int();
      for (const TJson& o : r["offer"].Items) row.Offer.push_back(o.Text);
      for (const TJson& o : r["protocols"].Items) row.Protocols.push_back(o.Text);
      row.ServerName = r["server_name"].Text;
      row.ExpectOk = r["expect"].Text == "ok";
      row.Protocol = r["protocol"].Text;
      row.Suite = r["suite"].Text;
      row.Key = r["key"].Text;
      row.LeafCN = r["leaf_cn"].Text;
      row.Chain = r["chain"].Int();
      row.Ems = r["ems"].Kind == TJson::jBool ? (r["ems"].Bool ? 1 : 0) : -1;
      row.KnownFault = r["known_fault"].Text;
      s->FRows.push_back(row);
    }
    return s;
  }

  static TTlsTestServers* Start() {
    if (const char* path = std::getenv("LORIMAND_TLS_SERVERS"); path != nullptr && *path != 0)
      return FromFile(path);
#ifdef _WIN32
    throw std::runtime_error("run through tls_servers.py (LORIMAND_TLS_SERVERS is not set)");
#else
    const std::string json = "tls-servers/servers-" + std::to_string(::getpid()) + ".json";
    std::remove(json.c_str());
    // The script lies beside this header (__FILE__ may be relative under ccache).
    const std::string here = std::string(LORIMAND_SOURCE_DIR) + "/tests/Tls/";
    const std::string command =
        "python3 " + here + "tls_servers.py serve --dir tls-servers --json " + json + " >tls-servers.log 2>&1";
    FILE* pipe = ::popen(command.c_str(), "w");
    if (pipe == nullptr) throw std::runtime_error("cannot start tls_servers.py");
    // Closing the pipe at exit ends the script, which stops every server.
    static FILE* running = nullptr;
    running = pipe;
    std::atexit([] {
      if (running != nullptr) ::pclose(running);
    });
    for (int i = 0; i < 1800; ++i) {  // key generation on a first run takes a while
      if (!ReadWholeFile(json).empty()) return FromFile(json);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    throw std::runtime_error("tls_servers.py did not start; see tls-servers.log");
#endif
  }

  TJson FInfo;
  std::string FCAFile;
  std::vector<TTlsRow> FRows;
};

#ifndef _WIN32
// The threads of this process.
inline int ThreadCount() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n;
}
#endif

}  // namespace lorimand::tlstest
