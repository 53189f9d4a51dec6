#pragma once

#include "blocks/analysis/voice_detector.h"
