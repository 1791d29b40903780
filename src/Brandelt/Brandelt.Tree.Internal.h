#pragma once

// Helpers shared by the files that implement the tree (Brandelt.Tree*.cpp,
// Brandelt.Header.cpp, Brandelt.Options.cpp, Brandelt.StringTree.cpp,
// Brandelt.Text.cpp): pointer marks, scope guards, the UTF-8 code point helpers
// and the declaration of the background worker.
//
// Only those files include it; nothing here is part of the tree's interface.

#include <algorithm>
#include <cassert>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>

#include "Brandelt/Brandelt.Core.h"

namespace lorimand {

namespace {

constexpr TVirtualNodeStates RootStates{vsInitialized, vsExpanded, vsHasChildren, vsVisible};

// Node blocks are at least 8-byte aligned, so the lowest pointer bit is free
// to mark an entry: a removed entry of the selection array, a child a tree
// sort descends into.
inline uintptr_t Address(PVirtualNode Node) { return reinterpret_cast<uintptr_t>(Node) & ~uintptr_t(1); }
inline bool IsMarked(PVirtualNode Node) { return (reinterpret_cast<uintptr_t>(Node) & 1u) != 0; }
inline PVirtualNode Marked(PVirtualNode Node) { return reinterpret_cast<PVirtualNode>(reinterpret_cast<uintptr_t>(Node) | 1u); }
inline PVirtualNode Unmarked(PVirtualNode Node) { return reinterpret_cast<PVirtualNode>(Address(Node)); }

inline bool IsCheckBoxLike(TCheckType Type) { return Type == ctTriStateCheckBox || Type == ctCheckBox; }

// The client rectangle that covers a rubber band before and after it moved
// (both in absolute coordinates, corners in any order), with the horizontal
// offset, the vertical offset and the header height of the window now.
inline TRect RubberBandsRect(const TRect& NewBand, const TRect& OldBand, int32_t EffectiveOffsetX, int32_t OffsetY,
                             int32_t HeaderHeight) {
  const TRect u = OrderRect(NewBand);
  const TRect o = OrderRect(OldBand);
  TRect r{std::min(u.Left, o.Left), std::min(u.Top, o.Top), std::max(u.Right, o.Right) + 1,
          std::max(u.Bottom, o.Bottom) + 1};
  r.Offset(-EffectiveOffsetX, OffsetY + HeaderHeight);
  return r;
}

inline uint16_t ClampHeight(int64_t Value) {
  return static_cast<uint16_t>(std::clamp<int64_t>(Value, 0, 0xFFFF));
}

// Restores a state on scope exit, also when an event handler raises.
template <typename F>
class TFinally {
 public:
  explicit TFinally(F f) : FFunc(std::move(f)) {}
  ~TFinally() { FFunc(); }
  TFinally(const TFinally&) = delete;
  TFinally& operator=(const TFinally&) = delete;

 private:
  F FFunc;
};

inline void InitIfNeeded(TBaseVirtualTree* tree, PVirtualNode node) {
  if (node && !node->States.Contains(vsInitialized)) tree->InitNode(node);
}

inline void AppendUtf8(std::string& Out, char32_t C) {
  if (C < 0x80) {
    Out += static_cast<char>(C);
  } else if (C < 0x800) {
    Out += static_cast<char>(0xC0 | (C >> 6));
    Out += static_cast<char>(0x80 | (C & 0x3F));
  } else if (C < 0x10000) {
    Out += static_cast<char>(0xE0 | (C >> 12));
    Out += static_cast<char>(0x80 | ((C >> 6) & 0x3F));
    Out += static_cast<char>(0x80 | (C & 0x3F));
  } else {
    Out += static_cast<char>(0xF0 | (C >> 18));
    Out += static_cast<char>(0x80 | ((C >> 12) & 0x3F));
    Out += static_cast<char>(0x80 | ((C >> 6) & 0x3F));
    Out += static_cast<char>(0x80 | (C & 0x3F));
  }
}

// Decodes one code point at Pos (advancing it); malformed bytes read as U+FFFD.
inline char32_t NextCodePoint(std::string_view S, size_t& Pos) {
  const auto b0 = static_cast<unsigned char>(S[Pos++]);
  if (b0 < 0x80) return b0;
  int extra = b0 >= 0xF0 ? 3 : b0 >= 0xE0 ? 2 : b0 >= 0xC0 ? 1 : -1;
  if (extra < 0 || b0 > 0xF4) return 0xFFFD;
  char32_t c = b0 & (0x3F >> extra);
  for (int i = 0; i < extra; ++i) {
    if (Pos >= S.size() || (static_cast<unsigned char>(S[Pos]) & 0xC0) != 0x80) return 0xFFFD;
    c = (c << 6) | (static_cast<unsigned char>(S[Pos++]) & 0x3F);
  }
  return c;
}

}  // namespace

// The one process-wide worker that builds the position caches of the trees
// queued to it (see Brandelt.Tree.Caches.cpp).
class TWorkerThread {
 public:
  static void AddThreadReference();
  static void ReleaseThreadReference(TBaseVirtualTree* Tree);
  static void QueueTree(TBaseVirtualTree* Tree);
  static void UnqueueTree(TBaseVirtualTree* Tree);
  static bool Exists();

 private:
  TWorkerThread() : FThread([this] { Execute(); }) {}
  ~TWorkerThread() {
    {
      std::lock_guard<std::mutex> lk(FQueueLock);
      FTerminated = true;
      FSignalled = true;
    }
    FEvent.notify_all();
    FThread.join();
  }
  void Execute();
  void WaitForTree(TBaseVirtualTree* Tree);

  static std::mutex& GlobalLock() {
    static std::mutex m;
    return m;
  }
  static TWorkerThread* FInstance;
  static int FReferences;

  std::mutex FQueueLock;
  std::condition_variable FEvent;
  std::condition_variable FIdle;
  bool FSignalled = false;
  bool FTerminated = false;
  std::vector<TBaseVirtualTree*> FQueue;
  std::atomic<TBaseVirtualTree*> FCurrentTree{nullptr};
  std::thread FThread;
};

}  // namespace lorimand
