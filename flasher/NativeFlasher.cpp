#include "NativeFlasher.h"
