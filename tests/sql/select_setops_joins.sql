-- Set operations, joins and FROM sub-selects through the shell: the column
-- check, the join refusals and empty results.
login quorvane,tolvibe;
create table t (a char(3));
create table u (a char(3));
create table v (b char(3));
select a from t union select a from u;
select a from t intersect select a from u;
select a from t minus select a from u;
select a from t union select b from v;
select a from t union a from u;
select a from t union select a from u union select a from v;
select t.a from t left outer join u on t.a = u.a;
select t.a from t full outer join u on t.a = u.a;
select t.a from t inner join u where t.a = 'x';
select t.a from t left join u on t.a = u.a;
select x.a from (select a from t) x;
select * from (t);
