/* x86-64 marks quiet NaNs with the high bit of the significand set. */
#ifndef KESTRO_NAN_HIGH_ORDER_BIT_H
#define KESTRO_NAN_HIGH_ORDER_BIT_H
#define HIGH_ORDER_BIT_IS_SET_FOR_SNAN 0
#endif
