#pragma once
// For tests, fuzz targets and benchmarks only: puts another exchange in place of the network
// for every protocol object of the process.

#include "protocol/exchange_seam.h"

// `backend` (which must outlive its use) from now on; null puts the product's table back.
// Set it while no exchange is under way.
void UseExchangeBackendForTesting(const ExchangeBackend* backend);
