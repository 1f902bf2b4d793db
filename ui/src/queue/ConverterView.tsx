import { useState, useSyncExternalStore } from 'react';
import { FolderField } from '../FolderField';
import { ConverterStore, type ConverterConfig } from './converterStore';
import { errorLine, statusLabel, type ConversionItem } from './types';

/** A store made when the view is entered and dropped when it is left. */
export function useOwnStore<K extends string>(makeConfig: () => ConverterConfig<K>): ConverterStore<K> {
  const [store] = useState(() => new ConverterStore(makeConfig()));
  return store;
}

function countOf(items: readonly ConversionItem[], status: ConversionItem['status']): number {
  return items.filter((item) => item.status === status).length;
}

export function ConverterView<K extends string>({ store }: { store: ConverterStore<K> }) {
  const state = useSyncExternalStore(store.subscribe, store.getState);
  const { config } = store;
  const { items } = state;
  const pending = countOf(items, 'pending');
  const converting = countOf(items, 'converting');
  const completed = countOf(items, 'completed');
  const formats = config.formats;

  return (
    <div className="container">
      <h1>{config.title}</h1>

      <div className="controls">
        <FolderField
          label="Output Folder:"
          folder={state.outputFolder}
          placeholder="Select output folder..."
          onBrowse={() => void store.browseFolder()}
        />

        {formats && (
          <div className="control-group">
            <label>Output Format:</label>
            <select
              className="segment-input"
              value={state.format}
              onChange={(event) => store.setFormat(event.target.value)}
              style={{ width: 'auto', minWidth: '150px' }}
            >
              {formats.map((format) => (
                <option key={format.value} value={format.value}>
                  {format.label}
                </option>
              ))}
            </select>
          </div>
        )}

        {config.fields.map((field) => (
          <div className="control-group" key={field.key}>
            <label>{field.label}</label>
            <input
              type="number"
              className="segment-input"
              min={field.min}
              max={field.max}
              value={state.settings[field.key]}
              onChange={(event) => store.setSetting(field.key, Number(event.target.value))}
            />
            {field.suffix}
          </div>
        ))}

        <div className="button-group">
          <button className="btn-primary" onClick={() => void store.addFiles()}>
            {config.addLabel}
          </button>
          <button className="btn-success" onClick={() => void store.convertAll()} disabled={pending === 0}>
            Convert All
          </button>
          <button className="btn-secondary" onClick={() => store.clearCompleted()} disabled={completed === 0}>
            Clear Completed
          </button>
        </div>
      </div>

      {items.length === 0 ? (
        <div className="empty-state">
          <p>{config.emptyText}</p>
        </div>
      ) : (
        <div className="table-container">
          <table>
            <thead>
              <tr>
                <th>File Name</th>
                <th>Output Folder</th>
                {formats && <th>Format</th>}
                <th>Status</th>
                <th>Progress</th>
                <th>Actions</th>
              </tr>
            </thead>
            <tbody>
              {items.map((item) => (
                <QueueRow key={item.id} item={item} store={store} showFormat={formats !== undefined} />
              ))}
            </tbody>
          </table>
        </div>
      )}

      <div className="footer">
        <p>
          Total: {items.length} | Pending: {pending} | Converting: {converting} | Completed: {completed}
        </p>
      </div>
    </div>
  );
}

function QueueRow({ item, store, showFormat }: { item: ConversionItem; store: ConverterStore; showFormat: boolean }) {
  const showProgress = item.status === 'converting' || item.status === 'completed';
  return (
    <tr>
      <td className="filename-cell" title={item.inputPath}>
        {item.fileName}
      </td>
      <td className="folder-cell" title={item.outputFolder}>
        {item.outputFolder || 'Not set'}
      </td>
      {showFormat && <td>{(item.outputFormat ?? '').toUpperCase()}</td>}
      <td>
        <span className="status-badge" style={{ backgroundColor: store.config.badges[item.status] }}>
          {statusLabel(item.status)}
        </span>
        {item.errorMessage && (
          <div className="error-message" title={item.errorMessage}>
            {errorLine(item.errorMessage)}
          </div>
        )}
      </td>
      <td>
        {showProgress ? (
          <div className="progress-container">
            <div className="progress-bar" style={{ width: `${item.progress}%` }} />
            <span className="progress-text">{item.progress}%</span>
          </div>
        ) : (
          '-'
        )}
      </td>
      <td>
        {item.status === 'pending' && (
          <button className="btn-small btn-convert" onClick={() => void store.convertItem(item)}>
            Convert
          </button>
        )}
        {item.status === 'error' && (
          <button className="btn-small btn-retry" onClick={() => store.retryItem(item.id)}>
            Retry
          </button>
        )}
        {item.status !== 'converting' && (
          <button className="btn-small btn-remove" onClick={() => store.removeItem(item.id)}>
            Remove
          </button>
        )}
      </td>
    </tr>
  );
}
