// Stand-in for the library's status list until it arrives here; same names and values.
#pragma once

#include <cstdint>

typedef int16_t VEKZSTATUS;

enum : VEKZSTATUS {
  VEKZ_OK = 0,
  VEKZ_ERR_BAD_ARGUMENT = -10002,
  VEKZ_ERR_NO_MEMORY = -10003,
  VEKZ_ERR_LIST_NO_ELEMENT = -10203,
  VEKZ_ERR_POOL_NOT_SET_UP = -10301,
  VEKZ_ERR_NO_POOL_MEMORY = -10306,
  VEKZ_ERR_POOL_RESIZE = -10323,
  VEKZ_ERR_THREAD_CREATE = -11001,
  VEKZ_ERR_THREAD_RUNNING = -11011,
};
