// Everything of the threads area: threads, the message queue of each thread,
// the clock, processes and Windows command lines.
#pragma once

#include "pal/threads/clock.h"
#include "pal/threads/command_line.h"
#include "pal/threads/messages.h"
#include "pal/threads/process.h"
#include "pal/threads/thread.h"
