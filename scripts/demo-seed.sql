-- The demo café: twelve members of one store in the member database, and the billing
-- system's online table as it might look at opening: three customers at machines, two at the
-- counter. Run by scripts/demo as the sandbox's root; running it again starts over.

-- The store is the back-office account's name: saving the setup makes the account its store id.
SET @store = 'demo-cafe';

DELETE FROM members.users WHERE id BETWEEN 1001 AND 1012 OR `编号` = @store;
INSERT INTO members.users (id, username, ukey, number, `编号`, `余额`, integral) VALUES
  (1001, '王建国', '330106198804122158', '13805718264', @store, 256.00, 5860),
  (1002, '李晓雯', '330102199908231489', '15968127735', @store, 38.50, 1240),
  (1003, '张伟', '320102199501074731', '18651290437', @store, 120.00, 2310),
  (1004, '刘洋', '330108200403153917', '17706812259', @store, 8.00, 360),
  (1005, '陈静怡', '330105199706292864', '13967104482', @store, 512.30, 8920),
  (1006, '杨帆', '110105199209183172', '13911276508', @store, 66.80, 1575),
  (1007, '赵磊', '330106198611301598', '15858213390', @store, 0.00, 4210),
  (1008, '黄思琪', '440106200102146249', '18857106613', @store, 45.00, 980),
  (1009, '吴昊然', '330102200307055374', '19857163028', @store, 15.50, 420),
  (1010, '徐梦瑶', '330110199810274421', '13575482196', @store, 188.00, 3380),
  (1011, '孙浩宇', '51010719940502853X', '18768109927', @store, 92.40, 2045),
  (1012, '林佳怡', '35010220000918266X', '15257180364', @store, 27.00, 760);

DELETE FROM nbplace2_enc.t_sys_online_user;
INSERT INTO nbplace2_enc.t_sys_online_user (paper_id, real_name, client_name) VALUES
  ('330106198804122158', '王建国', 'A07'),
  ('330106198611301598', '赵磊', 'E05'),
  ('330110199810274421', '徐梦瑶', 'B203'),
  ('330102199908231489', '李晓雯', NULL),
  ('330105199706292864', '陈静怡', '');
