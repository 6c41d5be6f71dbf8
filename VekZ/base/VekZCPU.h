// Which processor the library runs on, as a library processor code derived from the
// platform's processor-type answer, and the names of x86 processor codes. The stored code is
// read and stored atomically: two threads may detect at once.
#pragma once

#include <cstdint>

class VekZCPU {
 public:
  // The platform's processor-type query: 0 with the answer, or a non-zero error. This
  // machine has no such query; tests and hosts may install one.
  typedef int32_t (*ProcessorQuery)(int32_t* answer);

  static uint32_t dwCPUType;
  static uint32_t dwInit;

  // Asks the platform, maps the answer (0 for an error or an unknown answer), stores it.
  static uint32_t CheckCPUType();
  // The stored code, detecting it once.
  static uint32_t GetCPUType();
  static uint32_t SetCPUType(uint32_t code);
  // The name of an x86 processor code into out (77 bytes suffice): 1; 0 for a null buffer.
  static int32_t GetCPUNameString(int32_t ignored, int32_t code, char* out);
  static int32_t GetHTTInfo(uint8_t*, uint8_t*) { return 0; }
  static int32_t GetCPUExtended() { return 0; }

  // The library code of a processor-type answer (0 when not in the table).
  static uint32_t MapProcessorAnswer(int32_t answer);
  // Installs the query (null: none) and forgets the stored code.
  static void SetProcessorQuery(ProcessorQuery query);

 private:
  static ProcessorQuery s_Query;
};
