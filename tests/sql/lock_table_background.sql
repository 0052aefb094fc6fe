login quorvane,tolvibe;
lock table qvgaccss tablelock;
lock table qvgaccss rowlock;
unlock table qvgaccss;
add background command nightly, 60, 'pack table orders;';
add background command NIGHTLY, 5, 'pack table orders;';
drop background command nightly;
