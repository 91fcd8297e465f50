// The door, allowed, brings in the hall.
#include "kvRoomHall.h"
