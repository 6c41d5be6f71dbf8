#include "VekMQTCodec.h"

VekMImporter_QTCodec::VekMImporter_QTCodec(LStream& stream, VekMCanvas& canvas) : VekMImporter(stream, canvas) {
  throw LException(kPPErrAssert);
}

void VekMImporter_QTCodec::Execute() { throw LException(kPPErrAssert); }
