#ifndef _WIN32
#include <fstream>
#include <sstream>

#include "Crypto/ScBase64.h"
#include "Crypto/ScCryptoAPIStorage.h"
#include "Crypto/ScError.h"

namespace lorimand {

void TScCryptoAPIStorage::SetPemBundlePath(const std::string& path) {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  if (path == FPemBundlePath) return;
  FPemBundlePath = path;
  Invalidate();
}

void TScCryptoAPIStorage::PlatformClose() noexcept {}

void TScCryptoAPIStorage::PlatformList(std::vector<TScStorageEntry>& entries) {
  if (FCertStoreName != "Root" && FCertStoreName != "ROOT" && FCertStoreName != "root")
    return;  // "CA" and the other stores are empty here
  std::ifstream in(FPemBundlePath, std::ios::binary);
  if (!in) throw EScError::CreateMsg("Cannot open the certificate bundle " + FPemBundlePath);
  std::stringstream buffer;
  buffer << in.rdbuf();
  const std::string text = buffer.str();
  size_t pos = 0;
  for (;;) {
    std::string content;
    size_t next = 0;
    try {
      next = ExtractPEMBlock(text, "CERTIFICATE", content, pos);
    } catch (const EScError&) {
      break;  // a truncated last block: keep the certificates read before it
    }
    if (next == 0) break;
    pos = next;
    try {
      auto cert = std::make_unique<TScCertificate>();
      cert->SetRawData(TBase64::Decode(content));
      std::string name = cert->GetSubject();
      entries.push_back({std::move(name), std::move(cert)});
    } catch (const ELorimandError&) {
      // a block that does not parse is skipped
    }
  }
}

}  // namespace lorimand
#endif
