// A layer: the layer objects of one picture as a stack (position 0 at the bottom) that owns
// them, with groups, a current position, an optional name, area and background buffer (saved
// with the layer, never composited), the precision the compositor hands to the top object, a
// shared 2.5D environment and an extension record that is only carried and saved.
//
// Positions: 0 .. n - 1 name objects; -1 the current object (an insertion there goes to the
// current position), -2 the top object (as an insertion point: on top), -3 the object above
// the current one (as an insertion point: above it, or the bottom without a current object).
// Anything else answers -21000 with nothing changed.
//
// Edits given a VekZRectList append the layer rectangles to draw again, in order and never
// merged with what the list holds (each append under the list's own lock). No lock of its own:
// one thread at a time edits, renders or saves a layer.
#pragma once

#include <cstdint>

#include "VekZBSBase.h"
#include "VekZBSList.h"
#include "VekZList.h"
#include "VekZObjContents.h"
#include "VekZRect.h"
#include "VekZRectW.h"

class VekZArea;
class VekZFileFormat;
class VekZImageFileIOLayerInfo;
class VekZMapping2;
class VekZProgress;
class VekZRectList;
class VekZRendering25Environment;
class VekZTccb;
class VekZTccbSaveTbl;

// The extension record: carried, copied and saved (session 35) while m_Flag is not 0.
struct VekZLayerExtra {
  uint8_t m_Flag = 0;
  uint16_t m_Value1 = 0;
  uint16_t m_Value2 = 0;
  uint32_t m_Value3 = 0;
  uint16_t m_Value4 = 0;
  uint8_t m_Value5 = 0;
};

class VekZLayer : public VekZListElement, public VekZObjContents {
 public:
  static constexpr int16_t kErrPosition = -21000;  // a position that names nothing
  static constexpr int16_t kErrNoObject = -21001;  // an object expected but missing
  static constexpr int32_t kPosCurrent = -1;
  static constexpr int32_t kPosTop = -2;
  static constexpr int32_t kPosAboveCurrent = -3;

  // An empty layer; with a name, a copy of it (null or empty: none).
  VekZLayer();
  explicit VekZLayer(const char* name);
  // Duplicates every object (each sharing identical image data with those below it), the
  // area, name, background and settings, and shares the environment. m_bValid is cleared when
  // an object could not be duplicated.
  VekZLayer(const VekZLayer& other);
  VekZLayer& operator=(const VekZLayer&) = delete;
  // Deletes the objects bottom first, the name, area and background; gives the environment back.
  ~VekZLayer() override;

  // A copy, or null when an object could not be duplicated or memory ran out. The caller owns it.
  virtual VekZLayer* Dup() const;
  virtual int32_t GetObjectType() const { return 0; }
  // Hand the call to the top object (0 for an empty layer).
  virtual int16_t PrepareRendering(uint8_t forDisplay) const;
  virtual int16_t ExitRendering() const;

  // ---- objects ----
  int32_t GetNum() const { return m_BSList.GetNum(); }
  // The object at a position (special values allowed), or null.
  VekZBSBase* Get(int32_t position) const;
  int32_t GetCurrentIndex() const { return m_CurrentLayerNo; }
  VekZBSList* GetBSList() { return &m_BSList; }

  // Takes the object at the insertion point. With optimise set the object first shares
  // identical data with every object there (its Optimize; a failure is answered and the object
  // is not taken). The current position keeps its number. -21000, -10202 (nothing below the
  // insertion point), the status of Optimize; on failure the caller keeps the object.
  int16_t InsertLayer(VekZBSBase* object, int32_t position, VekZRectList* update, const VekZMapping2* mapping,
                      uint8_t optimize, VekZTccbSaveTbl* saveTable);
  // Moves every object of other here from the insertion point on, keeping their order; their
  // groups are shifted above this layer's highest group. -21000, -21001, an insertion's status
  // (the objects moved before stay here).
  int16_t JoinFrom(VekZLayer* other, int32_t position, VekZRectList* update, const VekZMapping2* mapping);
  // Inserts a duplicate of the object at source (fresh create number, same group). -21000, or
  // -1 when the object cannot be duplicated.
  int16_t DupLayer(int32_t source, int32_t position, VekZRectList* update, const VekZMapping2* mapping);
  // Deletes the object (leaving its group first) and moves the current position along.
  int16_t DeleteLayer(int32_t position, VekZRectList* update, const VekZMapping2* mapping);
  // Deletes every object, the bottom one first.
  int16_t DeleteLayerAll(VekZRectList* update, const VekZMapping2* mapping);
  // Moves the object so that it ends at position to; the old place is reported before the new.
  // The current position follows an object moved from it.
  int16_t MoveLayer(int32_t from, int32_t to, VekZRectList* update, const VekZMapping2* mapping);
  // Puts the listed objects (0 .. n - 1 only) and the whole groups they belong to into a new
  // group. 1 when there is nothing to do (count 0 or below, or one group already); -21000.
  int16_t GroupingLayer(const int32_t* positions, int32_t count);
  // Takes the object out of its group; a group of two is dissolved.
  int16_t UnGroupingLayer(int32_t position);

  // Unions of the objects' valid rectangles on the layer ((0, 0, 0, 0) when none counts).
  VekZRect CalcBSValidRect(const VekZMapping2* mapping) const;
  VekZRect CalcBSValidRectGroup(int32_t group, const VekZMapping2* mapping) const;
  VekZRectW CalcBSValidRectWGroup(int32_t group, const VekZMapping2* mapping) const;
  // Whether an object other than the one at position (IsDependUpper: above it) depends on the
  // region. An invalid position counts as none.
  uint8_t IsDepend(const VekZRectList* region, uint8_t flag, int32_t position, const VekZMapping2* mapping) const;
  uint8_t IsDependUpper(const VekZRectList* region, uint8_t flag, int32_t position,
                        const VekZMapping2* mapping) const;

  // Holds one count of the environment (null: none) and hands it to every object; the first
  // object's failure is answered. Setting the environment already held keeps it alive.
  int16_t SetRendering25Environment(const VekZRendering25Environment* environment);
  VekZRendering25Environment* GetRendering25Environment() const { return m_pRendering25Environment; }

  const char* GetName() const { return m_pName; }
  // Null or empty: no name.
  void SetName(const char* name);
  VekZArea* GetArea() const { return m_pArea; }
  // The layer takes the area (the old one is deleted).
  void SetArea(VekZArea* area);
  const VekZLayerExtra& GetExtra() const { return m_Extra; }
  void SetExtra(const VekZLayerExtra& extra) { m_Extra = extra; }

  // ---- saved form (VekZLayerSaved.cpp) ----
  static constexpr int32_t kHeaderRecordSize = 36;
  static constexpr int32_t kExtraRecordSize = 40;
  static constexpr uint32_t kSessionHeader = 13;
  static constexpr uint32_t kSessionExtra = 35;
  static constexpr uint32_t kSessionBackground = 256;
  static constexpr uint32_t kSessionPassOver = 257;
  static constexpr uint32_t kSessionArea = 10;
  static constexpr uint32_t kSessionAreaBare = 4;

  // Writes the header session (13), the background (256, with withBackground), the area (10),
  // the extension record (35) and one session per savable object at the file's position.
  int16_t WriteTo(VekZFileFormat* file, uint32_t kind, VekZProgress* progress, uint8_t withBackground,
                  VekZImageFileIOLayerInfo* record, VekZTccbSaveTbl* saveTable, uint8_t saveCreateNo);
  // Reads such a run, adding its objects at the insertion point. The background is read only
  // with readBackground into the buffer the layer already has. Hostile input: a name that
  // does not lie inside its session answers -10708 before anything is allocated; the object
  // count only limits the object reader. -21000, -10708, container, area and object statuses.
  int16_t ReadFrom(VekZFileFormat* file, VekZBSCreatorFunc creator, int32_t position, void* userData,
                   VekZProgress* progress, uint8_t readBackground, VekZTccbSaveTbl* saveTable, uint8_t readOnMemory,
                   uint8_t restoreCreateNo);
  // Lets each object share identical data with other's objects (other null or this layer: the
  // objects above it). The last call's status.
  int16_t Optimize(VekZLayer* other, VekZTccbSaveTbl* saveTable);
  int32_t GetProgressTotalCountForWriteTo(uint8_t withBackground);
  int16_t ReadImageOnMemory();

  // Members the callers read and set directly.
  uint8_t m_bValid = 1;
  int32_t m_CurrentLayerNo = -1;
  int32_t m_Reserved = 0;
  VekZTccb* m_pBackground = nullptr;  // owned; disposed of through its section
  VekZBSBase::_RENDERING_PRECISION m_RenderingPrecision = VekZBSBase::kPrecisionAuto;

 private:
  // An object position, or -1 when the value names no object.
  int32_t ResolveExisting(int32_t position) const;
  // An insertion point 0 .. n, or -1.
  int32_t ResolveInsertion(int32_t position) const;
  int32_t NextGroupNo() const;
  // Appends the object at p's valid rectangle, as widened by the object above, to update.
  void ReportUpdate(int32_t p, VekZRectList* update, const VekZMapping2* mapping) const;
  // Unlinks the object at p, clearing its owning list; null when there is none.
  VekZBSBase* Detach(int32_t p);
  uint8_t CheckDependAt(const VekZRectList* region, uint8_t flag, int32_t position, const VekZMapping2* mapping,
                        bool upperOnly) const;
  int16_t ReadBackground(VekZFileFormat* file, VekZProgress* progress, uint8_t readBackground,
                         VekZTccbSaveTbl* saveTable);
  static void DisposeBuffer(VekZTccb* tccb);

  VekZBSList m_BSList;
  VekZArea* m_pArea = nullptr;
  char* m_pName = nullptr;
  VekZRendering25Environment* m_pRendering25Environment = nullptr;
  VekZLayerExtra m_Extra;
};
