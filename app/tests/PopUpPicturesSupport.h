// What a user sees of a pop-up whose choices are pictures without titles, and the checks that
// its choices can be told apart: every row of the open menu and every face shows something,
// and no two choices look alike.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "AppTestSupport.h"
#include "CPopUpButtonController.h"
#include "UiControls.h"
#include "UiMenu.h"

namespace popuptest {

// A picture as 8-bit RGB rows.
struct Pixels {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
  explicit Pixels(const ui::Image& image)
      : width(static_cast<int>(image.Width())), height(static_cast<int>(image.Height())), rgb(image.RgbRows()) {}
  const uint8_t* At(int x, int y) const { return rgb.data() + (static_cast<size_t>(y) * width + x) * 3; }
};

// Two colours are told apart when a channel differs by more than a quarter of its range.
inline bool Apart(const uint8_t* a, const uint8_t* b) {
  for (int c = 0; c < 3; ++c) {
    if (std::abs(a[c] - b[c]) > 64) return true;
  }
  return false;
}

// What a picture shows: the pixels that stand out from its commonest colour, and the box
// around them.
struct Ink {
  int count = 0, left = 0, top = 0, width = 0, height = 0;
  std::vector<bool> mask;  // the box's pixels, row by row: true where they stand out

  explicit Ink(const ui::Image& image) {
    const Pixels p(image);
    if (p.width == 0 || p.height == 0) return;
    std::map<uint32_t, int> counts;
    for (int y = 0; y < p.height; ++y) {
      for (int x = 0; x < p.width; ++x) {
        const uint8_t* c = p.At(x, y);
        ++counts[(uint32_t{c[0]} << 16) | (uint32_t{c[1]} << 8) | c[2]];
      }
    }
    const uint32_t common =
        std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
    const uint8_t back[3] = {static_cast<uint8_t>(common >> 16), static_cast<uint8_t>(common >> 8),
                             static_cast<uint8_t>(common)};
    int right = -1, bottom = -1;
    left = p.width;
    top = p.height;
    for (int y = 0; y < p.height; ++y) {
      for (int x = 0; x < p.width; ++x) {
        if (!Apart(p.At(x, y), back)) continue;
        ++count;
        left = std::min(left, x);
        top = std::min(top, y);
        right = std::max(right, x);
        bottom = std::max(bottom, y);
      }
    }
    if (count == 0) return;
    width = right - left + 1;
    height = bottom - top + 1;
    for (int y = top; y <= bottom; ++y) {
      for (int x = left; x <= right; ++x) mask.push_back(Apart(p.At(x, y), back));
    }
  }
};

// Something is shown when enough pixels stand out, over a span of rows and columns that a
// letter at menu size takes at least, and not all of the box they span: a plain block shows
// nothing.
inline bool ShowsSomething(const ui::Image& image) {
  const Ink ink(image);
  return ink.count >= 12 && ink.height >= 6 && ink.width >= 6 && ink.count * 10 <= ink.width * ink.height * 9;
}

// How many pixels tell two pictures apart, wherever each stands in its row or face: what
// stands out of each is compared, box against box; boxes of other sizes are apart
// everywhere.
inline int PixelsApart(const ui::Image& a, const ui::Image& b) {
  const Ink ia(a), ib(b);
  if (ia.width != ib.width || ia.height != ib.height) return std::max(ia.count, ib.count) + 1;
  int apart = 0;
  for (size_t i = 0; i < ia.mask.size(); ++i) apart += ia.mask[i] != ib.mask[i] ? 1 : 0;
  return apart;
}

constexpr int kPixelsApart = 8;

// What a user sees of one pop-up: its open menu, the row of each choice and the face that
// each choice gives the button.
struct Seen {
  std::string what;
  ui::Image menu;
  std::vector<ui::Image> rows, faces;
};

inline Seen Look(const std::string& what, CPopUpButtonController& cont, bool png = false) {
  Seen seen{what, {}, {}, {}};
  ui::PopUpButton& button = *cont.popUpButton();
  seen.menu = button.GetMenu().Snapshot();
  for (int i = 1; i < button.NumberOfItems(); ++i) seen.rows.push_back(button.GetMenu().SnapshotOfItem(i));
  auto show = [&](int index) { png ? cont.setImageByIndex2(index) : cont.setImageByIndex(index); };
  const int shown = cont.shownIndex();
  for (int i = 1; i <= cont.count(); ++i) {
    if (cont.shownIndex() == i) show(i % cont.count() + 1);  // the face is drawn anew
    show(i);
    seen.faces.push_back(button.Snapshot());
  }
  if (shown >= 1 && shown <= cont.count()) show(shown);  // the face it showed before
  return seen;
}

inline void ExpectTellable(const Seen& seen) {
  EXPECT_GE(seen.rows.size(), 2u) << seen.what;
  EXPECT_EQ(seen.rows.size(), seen.faces.size()) << seen.what;
  for (const auto& [kind, pictures] : {std::pair{"menu row", &seen.rows}, std::pair{"face", &seen.faces}}) {
    for (size_t i = 0; i < pictures->size(); ++i) {
      EXPECT_TRUE(ShowsSomething((*pictures)[i])) << seen.what << ": the " << kind << " of choice " << i + 1
                                                  << " is blank";
      for (size_t j = i + 1; j < pictures->size(); ++j) {
        EXPECT_GE(PixelsApart((*pictures)[i], (*pictures)[j]), kPixelsApart)
            << seen.what << ": the " << kind << "s of choices " << i + 1 << " and " << j + 1 << " look alike";
      }
    }
  }
}

// The open menus side by side on grey, saved under the screenshots folder.
inline void SaveMenus(const std::vector<Seen>& seen, const std::string& name) {
  constexpr int kGap = 8;
  int width = kGap, height = 0;
  for (const Seen& s : seen) {
    width += static_cast<int>(s.menu.Width()) + kGap;
    height = std::max(height, static_cast<int>(s.menu.Height()) + 2 * kGap);
  }
  std::vector<uint8_t> rgba(static_cast<size_t>(width) * height * 4, 128);
  int x0 = kGap;
  for (const Seen& s : seen) {
    const Pixels p(s.menu);
    for (int y = 0; y < p.height; ++y) {
      for (int x = 0; x < p.width; ++x) {
        uint8_t* out = rgba.data() + (static_cast<size_t>(y + kGap) * width + x0 + x) * 4;
        std::copy_n(p.At(x, y), 3, out);
        out[3] = 255;
      }
    }
    x0 += p.width + kGap;
  }
  for (size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 255;
  std::filesystem::create_directories(apptest::ScreenshotFolder());
  EXPECT_TRUE(ui::Image::FromRgba(width, height, rgba.data(), width * 4)
                  .SavePng(apptest::ScreenshotFolder() + "/" + name));
}

}  // namespace popuptest
