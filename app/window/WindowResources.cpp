/*
 * Registers the resources from global scope, because Q_INIT_RESOURCE does not work inside a
 * namespace.
 */
#include "app/window/WindowResources.h"

#include <QtGlobal>

void initWindowResources() { Q_INIT_RESOURCE(window); }
