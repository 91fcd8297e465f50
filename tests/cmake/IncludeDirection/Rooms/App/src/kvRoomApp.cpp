// An adapter kept to the door of the rooms.
#include "kvRoomDoor.h"
