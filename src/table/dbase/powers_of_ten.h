// The powers of ten that the number readers divide by. 10^0 to 10^22 are
// exact doubles, so a mantissa of at most 53 bits divided by one of them is
// correctly rounded. ParseNumberText and the vector reader of NumberFields
// both take their divisor from this one table, which is what makes their
// results the same double.
#ifndef RAVELINK_TABLE_DBASE_POWERS_OF_TEN_H_
#define RAVELINK_TABLE_DBASE_POWERS_OF_TEN_H_

namespace ravelink {
namespace dbf {

inline constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                    1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                    1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

}  // namespace dbf
}  // namespace ravelink

#endif  // RAVELINK_TABLE_DBASE_POWERS_OF_TEN_H_
