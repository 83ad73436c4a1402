/* The Tarsk host interface, as seen by modules. */
#ifndef TARSK_TARSK_H
#define TARSK_TARSK_H

#include "api.h"
#include "globals.h"
#include "hash.h"
#include "llist.h"
#include "memory.h"
#include "module.h"
#include "resource.h"
#include "stream.h"
#include "value.h"

#endif
