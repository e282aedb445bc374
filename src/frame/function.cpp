#include "frame/function.hpp"
