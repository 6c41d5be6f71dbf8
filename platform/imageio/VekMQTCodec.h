// The importer over the platform's graphics importers. Only its least form is here: the
// platform's importers are absent, so construction fails with 'asrt' as when they are
// missing, and the factory answers no importer.
#pragma once

#include "VekMImportExport.h"

class VekMImporter_QTCodec : public VekMImporter {
 public:
  // Throws 'asrt': no graphics importer is available.
  VekMImporter_QTCodec(LStream& stream, VekMCanvas& canvas);
  void Execute() override;
};
