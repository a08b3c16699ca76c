// placeholder: refuses everything until the transform lands
#include "U_FFT2.h"
void TransformReal(int32_t, bool, TNvector2&, TNvector2&, uint8_t& ErrCode) { ErrCode = 2; }
