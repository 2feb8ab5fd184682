#include "promotion/analyzer.h"
