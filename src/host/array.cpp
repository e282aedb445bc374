#include "host/array.hpp"
