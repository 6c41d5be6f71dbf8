// The scratch port that text is measured in: a 16 x 16 world, current for the scope. Making a
// world costs more than most measurements, so each thread keeps one and lends it to the
// outermost scope; a scope opened inside another gets a world of its own, as before. Every
// measurement sets the style it measures with into the port first, so a kept world measures
// as a fresh one.
#pragma once

#include <memory>
#include <optional>

#include "VekMGWorld32.h"

class VekMMeasurePort {
 public:
  VekMMeasurePort() {
    Kept& kept = ThreadKept();
    if (!kept.inUse) {
      if (!kept.world) kept.world = std::make_unique<VekMGWorld32>(int16_t(16), int16_t(16), keepLocal);
      kept.inUse = true;
      m_borrowed = true;
      m_drawing.emplace(*kept.world);
    } else {
      m_own.emplace(int16_t(16), int16_t(16), keepLocal);
      m_drawing.emplace(*m_own);
    }
  }
  ~VekMMeasurePort() {
    m_drawing.reset();
    if (m_borrowed) ThreadKept().inUse = false;
  }
  VekMMeasurePort(const VekMMeasurePort&) = delete;
  VekMMeasurePort& operator=(const VekMMeasurePort&) = delete;

  // Whether this scope measures in the thread's kept world (tests).
  bool Borrowed() const { return m_borrowed; }

 private:
  struct Kept {
    std::unique_ptr<VekMGWorld32> world;
    bool inUse = false;
  };
  static Kept& ThreadKept() {
    thread_local Kept kept;
    return kept;
  }

  std::optional<VekMGWorld32> m_own;
  std::optional<StGWorldDrawing> m_drawing;
  bool m_borrowed = false;
};
