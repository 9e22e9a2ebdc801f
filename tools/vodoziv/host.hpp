// The host's main road as plain calls: route a file, load, parse, caption tables, chunk, index
// into a SQLite store; and search that store. Files are prepared on parallel workers while one
// writer indexes them in input order. Each job has a header of its own; this one gathers them.
#pragma once

#include "gone.hpp"
#include "names.hpp"
#include "pipeline.hpp"
#include "prepare.hpp"
#include "records.hpp"
#include "regulation.hpp"
#include "report.hpp"
#include "road.hpp"
#include "search.hpp"
#include "store.hpp"
#include "walk.hpp"
