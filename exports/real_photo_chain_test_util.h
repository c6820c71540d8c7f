// The monstree chain of the real-photo tests (tasks/real_photo_chain_test_util.h), under the name
// the tests of the exports and the layers above it use.
#pragma once

#include "tasks/real_photo_chain_test_util.h"

namespace export_real_photo = real_photo_chain;
