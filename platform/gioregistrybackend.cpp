#include "platform/gioregistrybackend.h"
