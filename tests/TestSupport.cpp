// Anchor for the test support library; the helpers themselves are header-only.
#include "TestSupport.h"
