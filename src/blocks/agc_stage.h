#pragma once

#include "blocks/dynamics/agc_stage.h"
