#pragma once

// The motion events: the event store (files, queries, clean-up) and the watchers that feed it.
#include "core/events/event_store.h"
#include "core/events/onvif_watcher.h"
