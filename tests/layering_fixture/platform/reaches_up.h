#pragma once

// A platform header that includes the application: the layering check must refuse it.
#include "app/application.h"
#include "platform/clock.h"
