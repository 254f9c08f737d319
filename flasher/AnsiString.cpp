#include "AnsiString.h"
