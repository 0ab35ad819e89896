// The strict readers of the four text formats, for the command line and the tools. They share
// one scanner, one spelling of numbers and one set of messages (formats/commands.h); each is
// declared beside the records it produces.
#pragma once

#include "listing/stackmachine_listing.h"
#include "vm/bytesized-instructions/small-instructions-stackmachine.h"
#include "vm/memorymachine/memory_image.h"
#include "vm/registermachine/registermachine_instructionset.h"
