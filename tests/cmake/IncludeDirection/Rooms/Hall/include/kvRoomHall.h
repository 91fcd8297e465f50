// The hall brings in the inner room.
#include "kvRoomInner.h"
