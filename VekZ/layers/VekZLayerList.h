// A list of layers, index 0 at the top, that owns them: its destructor deletes every layer
// still linked. A caller that puts a layer of its own into a temporary list takes it out
// again with Remove before the list goes (the tiled-buffer tools do so).
//
// Saved form: a session of kind 14 with a 20-byte header record (version 1, layer count, the
// reserved byte and 16-bit value), then each layer's run (VekZLayer::WriteTo) from index 0.
// Reading gives the objects read fresh create numbers above every number in use. No lock of
// its own: one thread at a time uses a list and its layers.
#pragma once

#include <cstdint>

#include "VekZBSList.h"
#include "VekZList.h"

class VekZFileFormat;
class VekZImageFileIOLayerInfo;
class VekZLayer;
class VekZProgress;
class VekZTccb;
class VekZTccbSaveTbl;

class VekZLayerList : public VekZList {
 public:
  static constexpr uint32_t kSession = 14;
  static constexpr int32_t kHeaderRecordSize = 20;

  VekZLayerList() = default;
  ~VekZLayerList() override;

  // A new empty layer with a copy of the name (null or empty: none); not inserted.
  virtual VekZLayer* NewLayer(const char* name);

  VekZLayer* Get(int32_t index) const;
  // Links the layer at the index (0 first); with optimise its objects first share identical
  // data with the layers there. 0, or -10202 when index - 1 names no layer (the caller keeps it).
  int16_t Ins(VekZLayer* layer, int32_t index, uint8_t optimize, VekZTccbSaveTbl* saveTable);
  int16_t InsTop(VekZLayer* layer, uint8_t optimize, VekZTccbSaveTbl* saveTable);
  int16_t InsBottom(VekZLayer* layer, uint8_t optimize, VekZTccbSaveTbl* saveTable);
  // Unlinks the layer without deleting it: 0, or -1 when the list does not hold it.
  int16_t Remove(VekZLayer* layer);

  // BeginSaving / EndSaving of every object of every layer; the first failure is answered.
  int16_t BeginSaving(uint8_t flag);
  int16_t EndSaving();
  int16_t WriteTo(VekZFileFormat* file, uint32_t kind, VekZProgress* progress, uint8_t withBackground,
                  VekZImageFileIOLayerInfo* record, VekZTccbSaveTbl* saveTable);
  // Reads a list run, inserting its layers from index on (-2: after the last). With a
  // template each layer gets an empty background of the template's section to read into.
  // The create numbers read are moved above m_CreateCnt (64-bit arithmetic; -1 when they
  // would pass INT32_MAX, nothing renumbered). -1 (not a list session, no layer, a layer
  // without objects), -10708 (another version, or more layers than the container can
  // hold), container and layer statuses; the layers inserted before a failure stay.
  int16_t ReadFrom(VekZFileFormat* file, VekZBSCreatorFunc creator, int32_t index, void* userData,
                   VekZProgress* progress, VekZTccb* templateTccb, VekZTccbSaveTbl* saveTable, uint8_t readOnMemory);
  // Layer i shares identical data with layer j, for every i < j.
  int16_t Optimize(VekZTccbSaveTbl* saveTable);
  int32_t GetProgressTotalCountForWriteTo(uint8_t withBackground);
  int16_t ReadImageOnMemory();

  uint8_t m_ReservedByte = 0;
  uint16_t m_ReservedWord = 0;
};
