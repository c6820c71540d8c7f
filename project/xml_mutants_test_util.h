// The mutants of the XML formats: those of any text our writers write.
#pragma once

#include "foundation/text_mutants_test_util.h"

namespace xml_mutants = text_mutants;
