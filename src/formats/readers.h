// The strict readers of the four text formats, for the command line and the tools. They share
// one scanner, one spelling of numbers and one set of messages (formats/commands.h).
#pragma once

#include "formats/bytesized_assembly.h"
#include "formats/memory_image.h"
#include "formats/registermachine_assembly.h"
#include "formats/stackmachine_listing_reader.h"
