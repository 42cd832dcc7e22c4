#pragma once

// A platform header that includes the application: the layering check must refuse it.
#include "app/client_services.h"
#include "platform/clock.h"
