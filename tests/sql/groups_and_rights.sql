login quorvane,tolvibe;
add group sales, bob;
add group sales, bob;
drop group user;
drop group sales;
revoke frobnicate from nobody;
revoke login from nobody;
