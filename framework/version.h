// Version data of every module, read by the version resource.
#pragma once
#define GAUGE_PUBLISHER "Twin Panel Gauge Team"
#define GAUGE_VERSION 1, 0, 0, 0
