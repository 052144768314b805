// The connection's state, shared by link/'s own files only: app/ reaches the
// device through the operations of link.h.
#pragma once

#include "ftchip.h"

extern FT_HANDLE ftHandle;  // the open device; null until openConnection succeeds
extern FT_STATUS ftStatus;  // status of the last library call that records one
