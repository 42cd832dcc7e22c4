// The built-in front end: sign-in with a demo user, the device list, group control, uploads and settings, all
// through the client's page messages (bridge.js). The page keeps only what it shows; the client does the work.
(function () {
  'use strict';

  const bridge = window.KzBridge;
  const DEVICE_LIST_KEY = 'kzpage-device-list';
  const PREVIEW_QUALITY = 60;
  const GROUP_STATUS_TEXT = { 0: '已暂停', 1: '已开启', 2: '已关闭' };
  const FILE_TYPE_TEXT = { 1: '应用', 2: '图片', 3: '文档' };

  const state = {
    user: null,
    devices: [],             // {id, name, ip, port}
    selected: new Set(),     // device IDs
    openIds: new Set(),      // devices with a player window
    currentId: null,         // the device last opened
    previews: new Map(),     // device ID -> {rotation, stamp}
    previewPort: '9989',
    groupStatus: 2,
    settingsLoaded: false,
    uploads: new Map()       // uuid -> {fileName, size, fileType, progress, state, msg}
  };

  const $ = function (id) { return document.getElementById(id); };

  function element(tag, className, text) {
    const node = document.createElement(tag);
    if (className) {
      node.className = className;
    }
    if (text !== undefined) {
      node.textContent = text;
    }
    return node;
  }

  function showNotice(node, text, kind) {
    node.textContent = text;
    node.dataset.kind = kind || 'info';
    node.hidden = !text;
  }

  // MARK: - Pages

  function showPage(name) {
    document.querySelectorAll('.page').forEach(function (page) {
      page.hidden = page.id !== 'page-' + name;
    });
    document.querySelectorAll('.nav-item').forEach(function (item) {
      item.classList.toggle('active', item.dataset.page === name);
    });
    if (name === 'settings' || name === 'group') {
      loadSettings();
    }
  }

  function renderAccount() {
    const signedIn = state.user !== null;
    $('account-name').textContent = signedIn ? (state.user.nickname || state.user.uid) + '（' + state.user.uid + '）'
                                             : '未登录';
    $('sign-out').hidden = !signedIn;
    $('sidebar').classList.toggle('locked', !signedIn);
    document.querySelectorAll('.nav-item').forEach(function (item) { item.disabled = !signedIn; });
    showPage(signedIn ? 'devices' : 'signin');
  }

  // MARK: - Signing in and out

  function userInfo() {
    return { uid: state.user.uid, token: state.user.sign || state.user.token };
  }

  function signIn(event) {
    event.preventDefault();
    const uid = $('signin-uid').value.trim();
    const token = $('signin-token').value.trim();
    if (!uid || !token) {
      return;
    }
    const nickname = $('signin-nickname').value.trim();
    const user = { uid: uid, token: token, sign: token, nickname: nickname || uid, username: nickname || uid };
    // The client signs in whoever this setting names, and keeps the record encrypted.
    bridge.setSetting('kzsdk-login-info', JSON.stringify(user));
    state.user = user;
    renderAccount();
    loadDevices().then(function () { registerDevices(state.devices); });
  }

  function signOut() {
    bridge.setSetting('kzsdk-login-info', '');
    state.user = null;
    state.openIds.clear();
    keepOpenWindowsCurrent();
    state.groupStatus = 2;
    renderAccount();
  }

  function restoreSignIn() {
    return bridge.getSetting('kzsdk-login-info').then(function (text) {
      let user = null;
      try {
        user = text ? JSON.parse(text) : null;
      } catch (error) {
        user = null;
      }
      state.user = user && typeof user.uid === 'string' && user.uid ? user : null;
      renderAccount();
      if (state.user) {
        return loadDevices().then(function () { registerDevices(state.devices); });
      }
      return null;
    });
  }

  // MARK: - Device list

  function loadDevices() {
    return bridge.getSetting(DEVICE_LIST_KEY).then(function (text) {
      let list = [];
      try {
        list = text ? JSON.parse(text) : [];
      } catch (error) {
        list = [];
      }
      state.devices = Array.isArray(list) ? list.filter(function (device) {
        return Number.isSafeInteger(device.id) && device.id > 0;
      }) : [];
      renderDevices();
      refreshOpenWindows();
    });
  }

  function saveDevices() {
    bridge.setSetting(DEVICE_LIST_KEY, JSON.stringify(state.devices));
  }

  function registerDevices(devices) {
    if (!state.user || devices.length === 0) {
      return;
    }
    const entries = devices.map(function (device) {
      const entry = { deviceid: device.id };
      if (device.ip) {
        entry.ip = device.ip;
        entry.port = device.port;
      }
      return entry;
    });
    bridge.post('add-cloundphone', { userInfo: userInfo(), deviceArr: entries });
  }

  function deviceById(id) {
    return state.devices.find(function (device) { return device.id === id; });
  }

  function addDevice(event) {
    event.preventDefault();
    const notice = $('device-notice');
    const idText = $('add-device-id').value.trim();
    const id = /^\d{1,15}$/.test(idText) ? Number(idText) : 0;
    if (id <= 0) {
      showNotice(notice, '设备 ID 必须是正整数。', 'error');
      return;
    }
    if (deviceById(id)) {
      showNotice(notice, '设备 ' + id + ' 已在列表中。', 'error');
      return;
    }
    const ip = $('add-device-ip').value.trim();
    const port = Number($('add-device-port').value.trim());
    if (ip && !(Number.isInteger(port) && port >= 1 && port <= 65535)) {
      showNotice(notice, '填写 IP 时，端口必须在 1 到 65535 之间。', 'error');
      return;
    }
    const device = { id: id, name: $('add-device-name').value.trim() || '云手机 ' + id };
    if (ip) {
      device.ip = ip;
      device.port = port;
    }
    state.devices.push(device);
    saveDevices();
    registerDevices([device]);
    $('add-device-form').reset();
    showNotice(notice, '已添加设备 ' + device.name + '。', 'ok');
    renderDevices();
  }

  function selectedIds() {
    return state.devices.map(function (device) { return device.id; })
      .filter(function (id) { return state.selected.has(id); });
  }

  function deleteDevices(ids) {
    if (ids.length === 0) {
      showNotice($('device-notice'), '请先勾选要删除的设备。', 'error');
      return;
    }
    bridge.post('request-delete-cloundphone', { deviceArr: ids });
    state.devices = state.devices.filter(function (device) { return ids.indexOf(device.id) < 0; });
    ids.forEach(function (id) { state.selected.delete(id); state.previews.delete(id); });
    saveDevices();
    renderDevices();
  }

  function openDevice(id) {
    const device = deviceById(id);
    bridge.post('cloudphone-open', { deviceId: id, devicename: device ? device.name : String(id) });
    state.currentId = id;
    refreshOpenWindowsSoon();
  }

  function openSelected() {
    const ids = selectedIds();
    if (ids.length === 0) {
      showNotice($('device-notice'), '请先勾选要打开的设备。', 'error');
      return;
    }
    if (ids.length === 1) {
      openDevice(ids[0]);
      return;
    }
    bridge.post('more-cloudphone-open', {
      deviceArr: ids.map(function (id) { return { deviceid: id, devicename: deviceById(id).name }; })
    });
    state.currentId = ids[ids.length - 1];
    refreshOpenWindowsSoon();
  }

  function closeSelected() {
    const ids = selectedIds();
    if (ids.length === 0) {
      showNotice($('device-notice'), '请先勾选要关闭的设备。', 'error');
      return;
    }
    bridge.post('close-select-cloudphone', { deviceArr: ids });
    refreshOpenWindowsSoon();
  }

  function closeAll() {
    bridge.post('close-all-cloudphone', {});
    state.openIds.clear();
    renderDevices();
    refreshOpenWindowsSoon();
  }

  // Shows the device before or after `fromId` in the list in the window of `fromId`.
  function openNeighbour(fromId, step) {
    const notice = $('device-notice');
    const index = state.devices.findIndex(function (device) { return device.id === fromId; });
    if (fromId === null || index < 0) {
      showNotice(notice, '请先打开一台设备。', 'error');
      return;
    }
    const next = state.devices[index + step];
    if (!next) {
      showNotice(notice, step < 0 ? '已经是第一台设备。' : '已经是最后一台设备。', 'info');
      return;
    }
    bridge.post('cloudphone-open-at-exist', { oldDeviceId: fromId, deviceId: next.id, devicename: next.name });
    state.currentId = next.id;
    showNotice(notice, '已切换到 ' + next.name + '。', 'ok');
    refreshOpenWindowsSoon();
  }

  // `quietly`: a repeated ask of the page's own, left out of the message journal.
  function refreshOpenWindows(quietly) {
    if (!state.user) {
      return Promise.resolve();
    }
    return bridge.request('request-has-open-prev', {}, { quiet: quietly === true }).then(function (reply) {
      const ids = bridge.unwrapReply(reply);
      const openIds = new Set(Array.isArray(ids) ? ids.map(Number) : []);
      const changed = openIds.size !== state.openIds.size ||
        Array.from(openIds).some(function (id) { return !state.openIds.has(id); });
      state.openIds = openIds;
      // A repeated ask redraws the cards only when the answer changed: the person may be ticking one.
      if (changed || quietly !== true) {
        renderDevices();
      }
      keepOpenWindowsCurrent();
    });
  }

  // The client tells the page nothing when a player window closes (by its ×, the window manager, Alt+F4 or the
  // device going away): while a card says 已打开 and the page is in view, the page asks again every few seconds, and
  // whenever it comes back into view or focus, so that label never outlives its window for long.
  const OPEN_WINDOWS_ASK_INTERVAL_MS = 2000;
  let openWindowsAsking = null;

  function keepOpenWindowsCurrent() {
    const wanted = state.user !== null && state.openIds.size > 0 && !document.hidden;
    if (wanted && openWindowsAsking === null) {
      openWindowsAsking = window.setInterval(function () { refreshOpenWindows(true); }, OPEN_WINDOWS_ASK_INTERVAL_MS);
    } else if (!wanted && openWindowsAsking !== null) {
      window.clearInterval(openWindowsAsking);
      openWindowsAsking = null;
    }
  }

  // Windows open on a later turn of the client's main loop; ask once they are there.
  function refreshOpenWindowsSoon() {
    window.setTimeout(refreshOpenWindows, 500);
  }

  function refreshPreviews() {
    if (state.devices.length === 0) {
      return;
    }
    bridge.getSetting('screenshotHttpPort').then(function (port) {
      if (/^\d+$/.test(port)) {
        state.previewPort = port;
      }
      bridge.post('batch-request-preview', {
        quality: PREVIEW_QUALITY,
        deviceArr: state.devices.map(function (device) { return { deviceId: device.id }; })
      });
    });
  }

  function previewReceived(data) {
    if (!data || !data.deviceId || !deviceById(data.deviceId)) {
      return;  // a device without an image
    }
    state.previews.set(data.deviceId, { rotation: Number(data.rotation) || 0, stamp: Date.now() });
    renderDevices();
  }

  function previewNode(device) {
    const frame = element('div', 'preview');
    const preview = state.previews.get(device.id);
    if (!preview) {
      frame.appendChild(element('span', 'preview-empty', '暂无预览'));
      return frame;
    }
    const image = element('img');
    image.alt = device.name + ' 预览';
    image.src = 'http://localhost:' + state.previewPort + '/screenshot?deviceId=' + device.id + '&t=' + preview.stamp;
    image.style.transform = 'rotate(' + preview.rotation + 'deg)';
    image.onerror = function () {
      frame.replaceChildren(element('span', 'preview-empty', '预览加载失败'));
    };
    frame.appendChild(image);
    return frame;
  }

  function deviceCard(device) {
    const card = element('div', 'device-card');
    card.dataset.deviceId = String(device.id);
    card.classList.toggle('selected', state.selected.has(device.id));
    card.classList.toggle('current', state.currentId === device.id);
    card.appendChild(previewNode(device));

    const info = element('label', 'device-info');
    const check = element('input');
    check.type = 'checkbox';
    check.checked = state.selected.has(device.id);
    check.addEventListener('change', function () {
      if (check.checked) {
        state.selected.add(device.id);
      } else {
        state.selected.delete(device.id);
      }
      card.classList.toggle('selected', check.checked);
    });
    info.appendChild(check);
    const names = element('span', 'device-names');
    names.appendChild(element('strong', '', device.name));
    names.appendChild(element('small', '', 'ID ' + device.id + (device.ip ? ' · ' + device.ip + ':' + device.port : '')));
    info.appendChild(names);
    card.appendChild(info);

    const foot = element('div', 'device-foot');
    const open = state.openIds.has(device.id);
    foot.appendChild(element('span', 'badge' + (open ? ' on' : ''), open ? '已打开' : '未打开'));
    const openButton = element('button', 'button small primary', '打开');
    openButton.dataset.action = 'open';
    openButton.addEventListener('click', function () { openDevice(device.id); });
    const deleteButton = element('button', 'button small ghost', '删除');
    deleteButton.dataset.action = 'delete';
    deleteButton.addEventListener('click', function () { deleteDevices([device.id]); });
    foot.appendChild(openButton);
    foot.appendChild(deleteButton);
    card.appendChild(foot);
    return card;
  }

  function renderDevices() {
    const grid = $('device-grid');
    grid.replaceChildren.apply(grid, state.devices.map(deviceCard));
    $('device-empty').hidden = state.devices.length > 0;
    $('device-count').textContent = state.devices.length + ' 台';
    renderGroupChoices();
  }

  // MARK: - Group control

  function renderGroupChoices() {
    const main = $('group-main');
    const chosen = Number(main.value);
    main.replaceChildren.apply(main, state.devices.map(function (device) {
      const option = element('option', '', device.name + '（' + device.id + '）');
      option.value = String(device.id);
      option.selected = device.id === chosen;
      return option;
    }));
    const members = $('group-members');
    const checked = new Set(Array.from(members.querySelectorAll('input:checked')).map(function (box) {
      return Number(box.value);
    }));
    const mainId = Number(main.value);
    members.replaceChildren.apply(members, state.devices.map(function (device) {
      const label = element('label', 'member');
      const box = element('input');
      box.type = 'checkbox';
      box.value = String(device.id);
      // The main device leads the group; it is not one of its members.
      box.disabled = device.id === mainId;
      box.checked = checked.has(device.id) && !box.disabled;
      label.classList.toggle('disabled', box.disabled);
      label.appendChild(box);
      label.appendChild(document.createTextNode(' ' + device.name));
      return label;
    }));
    renderGroupStatus();
  }

  function renderGroupStatus() {
    const pill = $('group-status');
    pill.dataset.status = String(state.groupStatus);
    pill.textContent = GROUP_STATUS_TEXT[state.groupStatus] || '未知';
  }

  function setGroupStatus(status) {
    state.groupStatus = status;
    renderGroupStatus();
  }

  function startGroup() {
    const mainId = Number($('group-main').value);
    const main = deviceById(mainId);
    if (!main) {
      return;
    }
    const members = Array.from($('group-members').querySelectorAll('input:checked'))
      .map(function (box) { return Number(box.value); })
      .filter(function (id) { return id !== mainId; });
    bridge.post('batch-control', {
      mainDevice: { deviceId: main.id, deviceName: main.name },
      deviceArr: members.map(function (id) { return { deviceId: id }; })
    });
    // The client confirms only when it opens the main window; a refusal comes back as status 2.
    setGroupStatus(1);
    refreshOpenWindowsSoon();
  }

  function sendGroupStatus(status) {
    bridge.post('batch-control-status', { status: status });
    setGroupStatus(status);
  }

  // MARK: - Settings

  // Each control: the setting's key, how its stored text shows, and the text a change stores.
  const SETTINGS = [
    { id: 'setting-muted', key: 'cloudphone-muted',
      show: function (text) { return text !== 'off'; }, store: function (on) { return on ? 'on' : 'off'; } },
    { id: 'setting-reduce-bitrate', key: 'reduce-bitrate-mode',
      show: function (text) { return ['on', 'true', '1'].indexOf(text) >= 0; },
      store: function (on) { return on ? 'true' : 'false'; } },
    { id: 'setting-centre', key: 'cloundphone-position-centre',
      show: function (text) { return text.toLowerCase() !== 'off'; }, store: function (on) { return on ? 'on' : 'off'; } },
    { id: 'setting-arrange', key: 'batch-cloundphone-position-sort',
      show: function (text) { return text === '' || text.toLowerCase() === 'true'; },
      store: function (on) { return on ? 'true' : 'false'; } },
    { id: 'setting-close-others', key: 'sync-ctl-close-other-devices',
      show: function (text) { return text === '' || text === 'on'; }, store: function (on) { return on ? 'on' : 'off'; } },
    { id: 'setting-sync-time', key: 'sync-time', value: true,
      show: function (text) { return /^\d+$/.test(text) ? text : '0'; },
      store: function (text) { return String(Math.min(1000, Math.max(0, Math.round(Number(text) || 0)))); } },
    { id: 'setting-language', key: 'frontend-sys-locale', value: true,
      show: languageInForce, store: function (text) { return text; } }
  ];

  // The client puts in force only a language it has texts for, the ones this choice offers; any other stored value
  // (none, "fr", a region-qualified "en-US") leaves it in simplified Chinese, so that is what the choice shows.
  function languageInForce(text) {
    const offered = Array.from($('setting-language').options).some(function (option) { return option.value === text; });
    return offered ? text : 'zh';
  }

  function showSetting(setting, text) {
    const control = $(setting.id);
    if (setting.value) {
      control.value = setting.show(text);
    } else {
      control.checked = setting.show(text);
    }
  }

  function loadSettings() {
    state.settingsLoaded = false;
    return Promise.all(SETTINGS.map(function (setting) {
      return bridge.getSetting(setting.key).then(function (text) { showSetting(setting, text); });
    })).then(function () { state.settingsLoaded = true; });
  }

  function watchSetting(setting) {
    const control = $(setting.id);
    control.addEventListener('change', function () {
      bridge.setSetting(setting.key, setting.store(setting.value ? control.value : control.checked));
      // Read it back, so the control shows what the client kept.
      bridge.getSetting(setting.key).then(function (text) {
        showSetting(setting, text);
        $('settings-saved').textContent = '已保存';
      });
    });
  }

  // MARK: - Uploads

  function formatSize(bytes) {
    if (bytes >= 1048576) {
      return (bytes / 1048576).toFixed(1) + ' MB';
    }
    if (bytes >= 1024) {
      return (bytes / 1024).toFixed(1) + ' KB';
    }
    return bytes + ' B';
  }

  function uploadStatusText(upload) {
    switch (upload.state) {
      case 'ready': return '待上传';
      case 'uploading': return upload.progress > 0 ? '上传中' : '等待中';
      case 'done': return '已完成';
      case 'failed': return '失败：' + upload.msg;
      case 'cancelled': return '已取消';
      default: return '已选择';
    }
  }

  function renderUploads() {
    const rows = Array.from(state.uploads.entries()).map(function (entry) {
      const uuid = entry[0];
      const upload = entry[1];
      const row = element('tr');
      row.dataset.uuid = uuid;
      row.dataset.state = upload.state;
      row.appendChild(element('td', 'file-name', upload.fileName));
      row.appendChild(element('td', '', formatSize(upload.size)));
      row.appendChild(element('td', '', FILE_TYPE_TEXT[upload.fileType] || '-'));
      const progressCell = element('td', 'progress-col');
      const bar = element('div', 'progress');
      const fill = element('div', 'progress-fill');
      fill.style.width = upload.progress + '%';
      bar.appendChild(fill);
      progressCell.appendChild(bar);
      progressCell.appendChild(element('span', 'progress-text', upload.progress + '%'));
      row.appendChild(progressCell);
      row.appendChild(element('td', 'upload-status', uploadStatusText(upload)));
      const actions = element('td');
      // Only a file that waits in the queue can leave it.
      if (upload.state === 'uploading' && upload.progress === 0) {
        const cancel = element('button', 'button small ghost', '取消');
        cancel.addEventListener('click', function () {
          bridge.post('request-upload-del-item', { uuid: uuid });
          upload.state = 'cancelled';
          renderUploads();
        });
        actions.appendChild(cancel);
      }
      row.appendChild(actions);
      return row;
    });
    const body = $('upload-rows');
    body.replaceChildren.apply(body, rows);
    $('upload-empty').hidden = rows.length > 0;
  }

  function uploadState(data) {
    if (!data) {
      return;
    }
    if (data.state === 'choose' && Array.isArray(data.files)) {
      state.uploads.clear();
      data.files.forEach(function (file) {
        state.uploads.set(file.uuid, { fileName: file.fileName, size: file.size || 0, fileType: 0, progress: 0,
                                       state: 'chosen', msg: '' });
      });
      showNotice($('upload-notice'), '', 'info');
    } else if (data.state === 'ready' && state.uploads.has(data.uuid)) {
      state.uploads.get(data.uuid).state = 'ready';
    }
    renderUploads();
  }

  function uploadDetail(files) {
    (Array.isArray(files) ? files : []).forEach(function (file) {
      const upload = state.uploads.get(file.uuid);
      if (upload) {
        upload.fileType = file.fileType;
      }
    });
    renderUploads();
  }

  function uploadProgress(data) {
    const upload = data && state.uploads.get(data.uuid);
    if (!upload || upload.state === 'done' || upload.state === 'failed' || upload.state === 'cancelled') {
      return;
    }
    upload.state = 'uploading';
    upload.progress = Math.max(0, Math.min(100, Number(data.progress) || 0));
    renderUploads();
  }

  // The notice names the cause the client gave: without an object store there is no upload credential, and without
  // the service the file check cannot be made; neither says anything about the file.
  function uploadFailureNotice(msg) {
    if (msg.indexOf('凭证') >= 0) {
      return '没有配置对象存储（未获取到上传凭证），文件无法上传。';
    }
    if (msg.indexOf('网络错误') >= 0) {
      return '无法连接服务，文件没有上传；请检查网络后重试。';
    }
    return '有文件上传失败，原因见列表。';
  }

  function uploadComplete(data) {
    const upload = data && state.uploads.get(data.uuid);
    if (!upload) {
      return;
    }
    if (data.uploadFlag) {
      upload.state = 'done';
      upload.progress = 100;
    } else {
      upload.state = 'failed';
      upload.msg = data.msg || '文件上传失败';
      showNotice($('upload-notice'), uploadFailureNotice(upload.msg), 'error');
    }
    renderUploads();
  }

  function startUpload() {
    if (state.uploads.size === 0) {
      showNotice($('upload-notice'), '请先选择文件。', 'error');
      return;
    }
    bridge.post('start-upload', {});
  }

  function clearUploads() {
    bridge.post('close-upload', {});
    state.uploads.clear();
    showNotice($('upload-notice'), '', 'info');
    renderUploads();
  }

  // MARK: - Page message journal

  function renderJournal(entries) {
    const list = $('journal-list');
    const items = entries.slice().reverse().map(function (entry) {
      const item = element('li', 'journal-' + entry.direction);
      const time = entry.time.toTimeString().slice(0, 8);
      const arrow = entry.direction === 'in' ? '←' : entry.direction === 'out' ? '→' : '×';
      item.appendChild(element('span', 'journal-time', time));
      item.appendChild(element('span', 'journal-arrow', arrow));
      item.appendChild(element('span', 'journal-type', entry.type));
      return item;
    });
    list.replaceChildren.apply(list, items);
  }

  // MARK: - Start

  function bind() {
    document.querySelectorAll('.nav-item').forEach(function (item) {
      item.addEventListener('click', function () { showPage(item.dataset.page); });
    });
    $('signin-form').addEventListener('submit', signIn);
    $('sign-out').addEventListener('click', signOut);
    $('add-device-form').addEventListener('submit', addDevice);
    $('open-selected').addEventListener('click', openSelected);
    $('close-selected').addEventListener('click', closeSelected);
    $('close-all').addEventListener('click', closeAll);
    $('open-prev').addEventListener('click', function () { openNeighbour(state.currentId, -1); });
    $('open-next').addEventListener('click', function () { openNeighbour(state.currentId, 1); });
    $('refresh-previews').addEventListener('click', refreshPreviews);
    $('delete-selected').addEventListener('click', function () { deleteDevices(selectedIds()); });
    $('group-main').addEventListener('change', renderGroupChoices);
    $('group-start').addEventListener('click', startGroup);
    $('group-pause').addEventListener('click', function () { sendGroupStatus(0); });
    $('group-resume').addEventListener('click', function () { sendGroupStatus(1); });
    $('group-end').addEventListener('click', function () { sendGroupStatus(2); });
    $('upload-choose').addEventListener('click', function () { bridge.post('open-upload', {}); });
    $('upload-start').addEventListener('click', startUpload);
    $('upload-clear').addEventListener('click', clearUploads);
    SETTINGS.forEach(watchSetting);

    bridge.on('batch-control-status', function (data) {
      if (data && Number.isInteger(data.status)) {
        setGroupStatus(data.status);
      }
    });
    bridge.on('batch-response-preview', previewReceived);
    // The player window's own previous/next buttons.
    bridge.on('notify-open-new-cloudphone', function (data) {
      if (data && Number.isInteger(data.deviceId)) {
        openNeighbour(data.deviceId, data.type === 'open-prev-cloudphone' ? -1 : 1);
      }
    });
    bridge.on('upload-state', uploadState);
    bridge.on('upload-detail', uploadDetail);
    bridge.on('upload-progress', uploadProgress);
    bridge.on('upload-complete', uploadComplete);
    bridge.on('response-token-auth-fail', function () {
      showNotice($('device-notice'), '设备鉴权失败，请重新登录。', 'error');
    });
    bridge.watchJournal(renderJournal);
    window.addEventListener('focus', function () { refreshOpenWindows(true); });
    document.addEventListener('visibilitychange', function () {
      if (!document.hidden) {
        refreshOpenWindows(true);
      }
      keepOpenWindowsCurrent();
    });
  }

  bind();
  $('connection-state').textContent = bridge.connected() ? '● 已连接客户端' : '○ 未连接客户端';
  renderAccount();
  renderDevices();
  renderUploads();
  renderJournal(bridge.journal);
  // For people (and tests) looking into the page: what it holds, and whether the stored sign-in has been read.
  window.KzPage = { state: state, loaded: false };
  restoreSignIn().then(function () { window.KzPage.loaded = true; });
})();
