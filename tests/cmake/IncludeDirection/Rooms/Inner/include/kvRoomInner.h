// A room the adapter may not see, even through the door.
