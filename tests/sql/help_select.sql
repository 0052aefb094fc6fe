help select;
