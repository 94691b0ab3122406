"""The reader of plots/run_files.py takes every field form that the program
writes, with its exact value, and rejects look-alikes that it never writes."""

import math
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import heom_files as rf  # noqa: E402

F = rf.parse_fixed_point
E = rf.parse_exponent
D = rf.parse_free_double

# (reader, arguments after the text, field text, value; None = field of asterisks)
ACCEPTED = (
    (F, (9, 1), "      0.0", 0.0),
    (F, (9, 1), "   1400.0", 1400.0),
    (F, (9, 5), "  0.04743", 0.04743),
    (F, (9, 5), " -0.00001", -0.00001),
    (F, (9, 5), "*********", None),
    (F, (12, 6), "   -0.500000", -0.5),
    (F, (7, 5), "-.50000", -0.5),
    (F, (12, 6), "   -Infinity", -math.inf),
    (E, (13, 6), " 0.100000E+01", 1.0),
    (E, (13, 6), " 0.000000E+00", 0.0),
    (E, (13, 6), "-0.500000E+00", -0.5),
    (E, (13, 6), " 0.123456E+03", 123.456),
    (E, (13, 6), " 0.100000+101", 1.0e100),
    (E, (13, 6), "-0.100000E-99", -1.0e-100),
    (D, (), "  1.000000000000000E-002", 0.01),
    (D, (), "   1.00000000000000     ", 1.0),
    (D, (), "  0.666666666666667     ", 0.666666666666667),
    (D, (), "  -2.50000000000000     ", -2.5),
    (D, (), "   123456.789000000     ", 123456.789),
    (D, (), "  0.000000000000000E+000", 0.0),
    (D, (), " -1.000000000000000E+015", -1.0e15),
    (rf.parse_integer, (4,), "3059", 3059),
    (rf.parse_integer, (4,), "  -5", -5),
    (rf.parse_integer, (4,), "****", None),
)

REJECTED = (
    (F, (9, 5), "   0.2500", "four decimals"),
    (F, (9, 5), "   .25000", "0 left out although there is room"),
    (F, (9, 5), " -0.00000", "zero with a minus sign"),
    (F, (9, 5), "0.25000  ", "not right-justified"),
    (F, (9, 5), " 00.25000", "leading zero"),
    (F, (9, 5), "  0,25000", "decimal comma"),
    (F, (9, 5), "*** *****", "broken asterisks"),
    (E, (13, 6), "  .100000E+01", "0 left out"),
    (E, (13, 6), " 0.010000E+01", "not normalised"),
    (E, (13, 6), " 0.100000+001", "three-digit exponent below 100"),
    (E, (13, 6), " 0.100000e+01", "small e"),
    (D, (), "   1.0000000000000      ", "14 significant digits"),
    (D, (), "  1.000000000000000E+000", "exponent form for a value written fixed-point"),
    (D, (), "  1.000000000000000E-02 ", "two-digit exponent"),
    (D, (), "   0.10000000000000     ", "fixed-point with too few digits"),
    (D, (), "   1.00000000000000    x", "text in the trailing blanks"),
    (D, (), "************************", "asterisks (free-form fields never overflow)"),
    (rf.parse_integer, (4,), "  +5", "plus sign"),
)


class FieldForms(unittest.TestCase):
    def test_every_form_the_program_writes_is_read_exactly(self):
        for reader, args, text, value in ACCEPTED:
            with self.subTest(text=text):
                got = reader(text, *args)
                if value is None:
                    self.assertIs(got, rf.OVERFLOW)
                else:
                    self.assertEqual(got, value)
                    self.assertEqual(math.copysign(1.0, got), math.copysign(1.0, value))

    def test_look_alikes_are_rejected(self):
        for reader, args, text, why in REJECTED:
            with self.subTest(text=text, why=why):
                with self.assertRaises(rf.FieldError):
                    reader(text, *args)


if __name__ == "__main__":
    unittest.main(verbosity=2)
